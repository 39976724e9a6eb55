// The file and message dialogs. Each runs on the main thread and answers from its own
// "response" signal.
#include "shell/internal.h"
#include "util/text.h"

namespace shell {

namespace {

// A file dialog over the calling window; its "response" signal answers the call.
commands::Later file_dialog(commands::Window& caller, commands::Reply reply, json options, bool save) {
  WebWindow* w = gtk_of(caller);
  bool folder = options.value("directory", false) == true;
  bool multiple = options.value("multiple", false) == true;
  std::string title = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), w && w->gtk_window ? GTK_WINDOW(w->gtk_window) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, !save && multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>().c_str() : "");
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) {
            // Case-insensitive: "*.[mM][pP]3".
            std::string pattern = "*.";
            for (char c : e.get<std::string>()) {
              if (g_ascii_isalpha(c))
                pattern += std::string("[") + g_ascii_tolower(c) + g_ascii_toupper(c) + "]";
              else
                pattern += c;
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
          }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    std::string p = options["defaultPath"];
    if (save && p.find('/') == std::string::npos)
      gtk_file_chooser_set_current_name(chooser, p.c_str());
    else if (save)
      gtk_file_chooser_set_filename(chooser, p.c_str());
    else
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
  }
  struct Pending {
    commands::Reply reply;
    bool multiple;
  };
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        json result = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          json list = json::array();
          for (GSList* f = files; f; f = f->next) {
            list.push_back(util::utf8_lossy(static_cast<char*>(f->data)));
            g_free(f->data);
          }
          g_slist_free(files);
          if (p->multiple)
            result = list;
          else if (!list.empty())
            result = list[0];
        }
        commands::Reply r = std::move(p->reply);
        g_object_unref(d);  // frees `p`
        try {
          r(commands::Answer::ok(std::move(result)));
        } catch (...) {  // nothing may unwind through a GTK signal
        }
      }),
      new Pending{std::move(reply), !save && multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return {};
}

// A message box over the calling window; "buttons" "OkCancel" or "YesNo" ask a question,
// and {ok, cancel} names the two buttons itself (cancel may be left out). True for the first
// button (Ok, Yes or `ok`); false for the other, Escape or closing the box.
commands::Later message_dialog(commands::Window& caller, commands::Reply reply, json args) {
  WebWindow* w = gtk_of(caller);
  auto text = [](const json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
  };
  std::string kind = text(args, "kind");
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  const json buttons = args.is_object() && args.contains("buttons") ? args["buttons"] : json();
  GtkButtonsType bt = GTK_BUTTONS_OK;
  std::string ok_label, cancel_label;
  if (buttons.is_object()) {
    bt = GTK_BUTTONS_NONE;
    ok_label = text(buttons, "ok");
    cancel_label = text(buttons, "cancel");
    if (ok_label.empty()) ok_label = "OK";
  } else if (buttons.is_string()) {
    std::string b = buttons.get<std::string>();
    bt = b == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : b == "YesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
  }
  // A question without a kind of its own shows as a question.
  if (kind.empty() && (bt != GTK_BUTTONS_OK || !cancel_label.empty())) type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(w && w->gtk_window ? GTK_WINDOW(w->gtk_window) : nullptr,
                                             GTK_DIALOG_MODAL, type, bt, "%s", text(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text(args, "title").c_str());
  if (bt == GTK_BUTTONS_NONE) {
    // Plain labels, never mnemonics; the first button is the default.
    if (!cancel_label.empty())
      gtk_dialog_add_action_widget(GTK_DIALOG(dialog), gtk_button_new_with_label(cancel_label.c_str()),
                                   GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_button_new_with_label(ok_label.c_str());
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, GTK_RESPONSE_OK);
    gtk_widget_set_can_default(ok, TRUE);
    gtk_widget_show(ok);
    if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))
      gtk_widget_show(cancel);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        commands::Reply r = std::move(*static_cast<commands::Reply*>(data));
        gtk_widget_destroy(GTK_WIDGET(d));  // frees `data`
        try {
          if (r) r(commands::Answer::ok(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
        } catch (...) {  // nothing may unwind through a GTK signal
        }
      }),
      new commands::Reply(std::move(reply)),
      [](gpointer data, GClosure*) { delete static_cast<commands::Reply*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
  return {};
}

}  // namespace

void register_dialog_operations(commands::Table& t) {
  using namespace commands;
  // On the main thread, answered from the dialog's own signal: an open dialog holds no worker.
  t.main("plugin:dialog|open", [](Window& w, Reply r, std::optional<json> options) {
    return file_dialog(w, std::move(r), options.value_or(json::object()), false);
  }, window(), reply_later(), arg<std::optional<json>>("options"));
  t.main("plugin:dialog|save", [](Window& w, Reply r, std::optional<json> options) {
    return file_dialog(w, std::move(r), options.value_or(json::object()), true);
  }, window(), reply_later(), arg<std::optional<json>>("options"));
  t.main("plugin:dialog|message", message_dialog, window(), reply_later(), arg<json>("message"));
}

}  // namespace shell
