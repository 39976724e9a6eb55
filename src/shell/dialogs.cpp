// The file and message dialogs.
#include <future>

#include "shell/internal.h"
#include "util/text.h"

namespace shell {

namespace {

// A file dialog run on the main thread; the task that asked waits for the user's answer.
json file_dialog(commands::App& app, commands::Window& caller, json options, bool save) {
  auto done = std::make_shared<std::promise<json>>();
  auto answer = done->get_future();
  std::weak_ptr<WebWindow> weak = std::static_pointer_cast<WebWindow>(gtk_of(caller)->shared_from_this());
  app.run_on_main([weak, options = std::move(options), save, done] {
    auto w = weak.lock();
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
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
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
      std::shared_ptr<std::promise<json>> done;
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
          p->done->set_value(result);
          g_object_unref(d);
        }),
        new Pending{done, !save && multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

// A message box; "buttons" "OkCancel" or "YesNo" ask a question. True for Ok or Yes.
json message_dialog(commands::App& app, commands::Window& caller, json args) {
  auto done = std::make_shared<std::promise<json>>();
  auto answer = done->get_future();
  std::weak_ptr<WebWindow> weak = std::static_pointer_cast<WebWindow>(gtk_of(caller)->shared_from_this());
  app.run_on_main([weak, args = std::move(args), done] {
    auto w = weak.lock();
    auto text = [&](const char* key) {
      return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
    };
    std::string kind = text("kind"), buttons = text("buttons");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkButtonsType bt = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : buttons == "YesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    if (bt != GTK_BUTTONS_OK) type = GTK_MESSAGE_QUESTION;
    GtkWidget* dialog = gtk_message_dialog_new(w && w->gtk_window ? GTK_WINDOW(w->gtk_window) : nullptr,
                                               GTK_DIALOG_MODAL, type, bt, "%s", text("message").c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text("title").c_str());
    auto* heap = new std::shared_ptr<std::promise<json>>(done);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<json>>*>(data);
          (*p)->set_value(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        heap, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::promise<json>>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  });
  return answer.get();
}

}  // namespace

void register_dialog_operations(commands::Table& t) {
  using namespace commands;
  t.task("plugin:dialog|open", [](App& app, Window& w, std::optional<json> options) {
    return file_dialog(app, w, options.value_or(json::object()), false);
  }, app(), window(), arg<std::optional<json>>("options"));
  t.task("plugin:dialog|save", [](App& app, Window& w, std::optional<json> options) {
    return file_dialog(app, w, options.value_or(json::object()), true);
  }, app(), window(), arg<std::optional<json>>("options"));
  t.task("plugin:dialog|message", [](App& app, Window& w, json args) { return message_dialog(app, w, args); },
         app(), window(), arg<json>("message"));
}

}  // namespace shell
