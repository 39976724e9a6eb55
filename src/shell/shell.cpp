#include "shell/shell.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/file.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/policy.h"
#include "platform/launch.h"
#include "util/fs.h"
#include "util/text.h"

namespace shell {

namespace {

using nlohmann::json;

constexpr const char* WORLD = "vantu-bridge";
constexpr const char* HANDLER = "vantu";

// Runs in a script world of its own in the top frame of the program's pages only. It holds
// the message handler (which the page's own world and every subframe lack) and relays
// calls, replies, events and frames through DOM events whose details are JSON texts.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantu;
  if (!handler) return;
  const doc = document;
  const send = (type, detail) => doc.dispatchEvent(new CustomEvent(type, { detail }));
  doc.addEventListener('vantu-bridge:hello', () => send('vantu-bridge:ready', ''));
  doc.addEventListener('vantu-bridge:call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id = null;
    try { id = JSON.parse(e.detail).id; } catch (_) { return; }
    handler.postMessage(e.detail).then(
      (reply) => send('vantu-bridge:reply', reply),
      (err) => send('vantu-bridge:reply', JSON.stringify({ id, ok: false, error: String((err && err.message) || err) })));
  });
  globalThis.__vantuDeliver = (type, detail) => { send(type, detail); return true; };
})();)JS";

std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

class ShellApp;
class WebWindow;

// A channel of one page: frames go through a newest-wins mailbox to the main thread.
class ShellChannel final : public commands::Channel, public std::enable_shared_from_this<ShellChannel> {
 public:
  ShellChannel(std::weak_ptr<commands::App> app, std::weak_ptr<WebWindow> window, std::string id)
      : app_(std::move(app)), window_(std::move(window)), id_(std::move(id)) {}
  void send(commands::Bytes frame) override;
  bool is_open() const override { return open_.load(); }
  void close() { open_.store(false); }
  void deliver();  // main thread

 private:
  void schedule();
  std::weak_ptr<commands::App> app_;
  std::weak_ptr<WebWindow> window_;
  std::string id_;
  std::atomic<bool> open_{true};
  commands::FrameMailbox mailbox_;
};

class WebWindow final : public commands::Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(ShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::shared_ptr<commands::Channel> channel(std::string_view id) override;

  // Calls the bridge script's delivery function with two texts (never spliced into code).
  void deliver(const char* type, const std::string& detail, std::function<void()> done = nullptr);
  void page_changed();  // a new page was committed: its channels start afresh

  ShellApp& app_;
  std::string label_;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  bool alive = true;
  bool above = false;  // kept above other windows

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ShellChannel>, std::less<>> channels_;
};

class ShellApp final : public commands::App {
 public:
  explicit ShellApp(Options options) : options(std::move(options)), main_thread(std::this_thread::get_id()) {}

  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::string detail = nlohmann::ordered_json{{"event", event}, {"payload", payload}}.dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    run_on_main([this, detail] {
      for (auto& w : windows_snapshot()) w->deliver("vantu-bridge:event", detail);
    });
    return true;
  }

  void run_on_main(std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }

  void exit(int status) override {
    if (!on_main_thread()) {
      run_on_main([this, status] { exit(status); });
      return;
    }
    if (exiting) return;
    exiting = true;
    exit_status = status;
    if (options.on_exit_requested) options.on_exit_requested(*this);
    g_application_quit(G_APPLICATION(gtk_app));
  }

  std::shared_ptr<commands::Window> window(std::string_view label) override { return find(label); }
  platform::Launcher& launcher() override { return platform::system_launcher(); }

  std::shared_ptr<WebWindow> find(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<WebWindow>> windows_snapshot() {
    std::lock_guard lock(windows_mutex);
    std::vector<std::shared_ptr<WebWindow>> out;
    for (auto& [label, w] : windows) out.push_back(w);
    return out;
  }

  Options options;
  std::thread::id main_thread;
  GtkApplication* gtk_app = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  bool exiting = false;
  bool started = false;
  int exit_status = 0;
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
};

void ShellChannel::send(commands::Bytes frame) {
  if (!open_.load()) return;
  if (mailbox_.put(std::move(frame))) schedule();
}

void ShellChannel::schedule() {
  auto app = app_.lock();
  if (!app) return;
  app->run_on_main([self = shared_from_this()] { self->deliver(); });
}

void ShellChannel::deliver() {
  auto window = window_.lock();
  std::optional<commands::Bytes> frame = mailbox_.take();
  if (!frame || !window || !window->alive || !open_.load()) {
    if (mailbox_.done() && open_.load()) schedule();
    return;
  }
  gchar* b64 = g_base64_encode(frame->data.data(), frame->data.size());
  std::string detail = dump(json{{"channel", id_}, {"data", b64}});
  g_free(b64);
  window->deliver("vantu-bridge:frame", detail, [self = shared_from_this()] {
    if (self->mailbox_.done()) self->schedule();
  });
}

std::shared_ptr<commands::Channel> WebWindow::channel(std::string_view id) {
  constexpr std::string_view prefix = "__channel:";
  if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) return nullptr;
  for (char c : id.substr(prefix.size()))
    if (c < '0' || c > '9') return nullptr;
  std::lock_guard lock(mutex_);
  auto& ch = channels_[std::string(id)];
  if (!ch) ch = std::make_shared<ShellChannel>(app_.weak_from_this(), weak_from_this(), std::string(id));
  return ch;
}

void WebWindow::page_changed() {
  std::lock_guard lock(mutex_);
  for (auto& [id, ch] : channels_) ch->close();
  channels_.clear();
}

struct Delivery {
  std::function<void()> done;
};

void WebWindow::deliver(const char* type, const std::string& detail, std::function<void()> done) {
  if (!alive || !view) {
    if (done) done();
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "type", g_variant_new_string(type));
  g_variant_builder_add(&args, "{sv}", "detail", g_variant_new_string(detail.c_str()));
  auto* d = new Delivery{std::move(done)};
  webkit_web_view_call_async_javascript_function(
      view, "return __vantuDeliver(type, detail);", -1, g_variant_builder_end(&args), WORLD, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);  // a page without the bridge (still loading) misses it
        if (d->done) d->done();
      },
      d);
}

// ---- schemes ----

struct SchemeData {
  ShellApp* app;
  Scheme scheme;
};

void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, r.status, r.status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* sd = static_cast<SchemeData*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = raw ? raw : "";
  if (path.empty()) path = "/";
  if (sd->scheme.now) {
    finish(request, sd->scheme.now(*sd->app, path));
    return;
  }
  g_object_ref(request);
  ShellApp* app = sd->app;
  auto respond = [app, request](SchemeResponse r) {
    // Answered on the main thread, whichever thread computed it.
    app->run_on_main([request, r = std::move(r)] {
      finish(request, r);
      g_object_unref(request);
    });
  };
  sd->scheme.later(*app, path, respond);
}

SchemeResponse serve_page(ShellApp& app, const std::string& path) {
  SchemeResponse r;
  gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string p = decoded ? decoded : "";
  g_free(decoded);
  if (p.empty() || util::has_nul(p) || !app.options.assets) return r;
  auto asset = app.options.assets(p);
  if (!asset) return r;
  r.status = 200;
  r.headers = {{"Content-Type", asset->content_type}};
  r.body = std::move(asset->bytes);
  return r;
}

// ---- windows ----

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* raw = static_cast<WebWindow*>(data);
  std::shared_ptr<WebWindow> w = raw->shared_from_this();
  const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  if (!uri || !korv_lib::is_app_page(uri)) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call commands");
    return TRUE;
  }
  json msg;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    msg = json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (!msg.is_object() || !msg.contains("name") || !msg["name"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  json id = msg.value("id", json());
  commands::Call call;
  call.name = msg["name"].get<std::string>();
  if (msg.contains("bytes") && msg["bytes"].is_string()) {
    gsize n = 0;
    guchar* bytes = g_base64_decode(msg["bytes"].get_ref<const std::string&>().c_str(), &n);
    call.body = commands::Bytes{std::vector<uint8_t>(bytes, bytes + n)};
    g_free(bytes);
  } else {
    call.body = msg.value("args", json::object());
  }
  call.window = w;
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  std::weak_ptr<WebWindow> weak = w;
  call.reply = [weak, reply, context, id](commands::Answer a) {
    auto w = weak.lock();
    if (w && w->alive) {  // a window closed meanwhile gets nothing
      json envelope = {{"id", id}, {"ok", !a.is_error()}};
      if (a.is_error()) {
        envelope["error"] = a.error;
      } else if (a.type == commands::Answer::Type::Binary) {
        gchar* b64 = g_base64_encode(a.bytes.data.data(), a.bytes.data.size());
        envelope["bytes"] = b64;
        g_free(b64);
      } else if (a.wire.empty()) {
        envelope["value"] = std::move(a.value);
      }
      std::string text = dump(envelope);
      if (!a.wire.empty()) {
        // Splice the value's own text in, so its records keep their key order.
        text.pop_back();
        text += ",\"value\":" + a.wire + "}";
      }
      JSCValue* v = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  commands::dispatch(w->app_, *w->app_.options.commands, std::move(call));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !korv_lib::allow_navigation(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) w->page_changed();
  if (event == WEBKIT_LOAD_FINISHED && w->app_.options.on_page_loaded) w->app_.options.on_page_loaded(w->app_, w->label_);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (w->app_.options.on_window_event) w->app_.options.on_window_event(w->app_, w->label_, korv_lib::WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (w->app_.options.on_window_event) w->app_.options.on_window_event(w->app_, w->label_, korv_lib::WindowEvent::FocusLost);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* raw = static_cast<WebWindow*>(data);
  std::shared_ptr<WebWindow> w = raw->shared_from_this();
  w->alive = false;
  w->page_changed();
  w->view = nullptr;
  ShellApp& app = w->app_;
  {
    std::lock_guard lock(app.windows_mutex);
    app.windows.erase(w->label_);
  }
  w->run_destroy_hooks();
  if (app.options.on_window_event) app.options.on_window_event(app, w->label_, korv_lib::WindowEvent::Destroyed);
}

bool open(ShellApp& app, const WindowSpec& window_def) {
  if (app.find(window_def.label)) return false;
  auto w = std::make_shared<WebWindow>(app, window_def.label);
  {
    std::lock_guard lock(app.windows_mutex);
    app.windows[window_def.label] = w;
  }
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, HANDLER, WORLD);
  g_signal_connect(ucm, "script-message-with-reply-received::vantu", G_CALLBACK(on_message), w.get());
  const std::string allow = std::string(korv_lib::APP_ORIGIN) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new_for_world(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());

  GtkWidget* win = gtk_application_window_new(app.gtk_app);
  w->gtk_window = win;
  gtk_window_set_title(GTK_WINDOW(win), window_def.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), window_def.width, window_def.height);
  gtk_widget_set_size_request(GTK_WIDGET(w->view), window_def.width, window_def.height);
  gtk_window_set_resizable(GTK_WINDOW(win), window_def.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), window_def.decorations);
  if (app.icon) gtk_window_set_icon(GTK_WINDOW(win), app.icon);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  webkit_web_view_load_uri(w->view, korv_lib::app_page(window_def.page).c_str());
  gtk_widget_show_all(win);
  return true;
}

// ---- the shell's own operations ("plugin:..."), for the labels their grants name ----

WebWindow* gtk_of(commands::Window& w) { return dynamic_cast<WebWindow*>(&w); }

bool is_fullscreen(WebWindow* w) {
  if (!w || !w->gtk_window) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->gtk_window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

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

void register_operations(commands::Table& t) {
  using namespace commands;
  auto win = [](Window& w) { return gtk_of(w); };
  t.main("plugin:app|name", [] { return std::string(korv_lib::PRODUCT_NAME); });
  t.main("plugin:app|version", [] { return std::string(korv_lib::VERSION); });
  t.main("plugin:app|identifier", [] { return std::string(korv_lib::IDENTIFIER); });
  t.main("plugin:event|emit", [](App& app, std::string event, std::optional<json> payload) {
    app.emit(event, payload.value_or(nullptr));
  }, app(), arg<std::string>("event"), arg<std::optional<json>>("payload"));
  t.main("plugin:window|close", [win](Window& w) {
    if (auto* g = win(w); g && g->gtk_window) gtk_window_close(GTK_WINDOW(g->gtk_window));
  }, window());
  t.main("plugin:window|minimize", [win](Window& w) {
    if (auto* g = win(w); g && g->gtk_window) gtk_window_iconify(GTK_WINDOW(g->gtk_window));
  }, window());
  t.main("plugin:window|unminimize", [win](Window& w) {
    if (auto* g = win(w); g && g->gtk_window) gtk_window_deiconify(GTK_WINDOW(g->gtk_window));
  }, window());
  t.main("plugin:window|toggle_maximize", [win](Window& w) {
    if (auto* g = win(w); g && g->gtk_window) {
      if (gtk_window_is_maximized(GTK_WINDOW(g->gtk_window)))
        gtk_window_unmaximize(GTK_WINDOW(g->gtk_window));
      else
        gtk_window_maximize(GTK_WINDOW(g->gtk_window));
    }
  }, window());
  t.main("plugin:window|set_always_on_top", [win](Window& w, bool on) {
    if (auto* g = win(w); g && g->gtk_window) {
      gtk_window_set_keep_above(GTK_WINDOW(g->gtk_window), on);
      g->above = on;
    }
  }, window(), arg<bool>("value"));
  t.main("plugin:window|is_always_on_top", [win](Window& w) {
    auto* g = win(w);
    return g && g->above;
  }, window());
  t.main("plugin:window|set_fullscreen", [win](Window& w, bool on) {
    if (auto* g = win(w); g && g->gtk_window) {
      if (on)
        gtk_window_fullscreen(GTK_WINDOW(g->gtk_window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(g->gtk_window));
    }
  }, window(), arg<bool>("value"));
  t.main("plugin:window|is_fullscreen", [win](Window& w) { return is_fullscreen(win(w)); }, window());
  t.main("plugin:window|start_dragging", [win](Window& w) {
    auto* g = win(w);
    if (!g || !g->gtk_window) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(g->gtk_window), 1, x, y, GDK_CURRENT_TIME);
  }, window());
  t.task("plugin:dialog|open", [](App& app, Window& w, std::optional<json> options) {
    return file_dialog(app, w, options.value_or(json::object()), false);
  }, app(), window(), arg<std::optional<json>>("options"));
  t.task("plugin:dialog|save", [](App& app, Window& w, std::optional<json> options) {
    return file_dialog(app, w, options.value_or(json::object()), true);
  }, app(), window(), arg<std::optional<json>>("options"));
  t.task("plugin:dialog|message", [](App& app, Window& w, json args) { return message_dialog(app, w, args); },
         app(), window(), arg<json>("message"));
}

// ---- application ----

ShellApp* APP = nullptr;  // the one application of the process; never destroyed
int LOCK_FD = -1;

void fail(const std::string& why) {
  std::fprintf(stderr, "Vantu Radio could not start: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(1);
}

// One primary per data folder, also when the session bus is not shared or missing.
void hold_data_folder_lock() {
  auto folder = korv_lib::data_folder();
  std::string dir = g_get_user_runtime_dir();
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string path = dir + "/vantu-radio-" + util::fnv1a64_hex(folder ? folder->string() : "") + ".lock";
  LOCK_FD = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (LOCK_FD < 0) fail(path + ": " + util::os_error(errno));
  if (flock(LOCK_FD, LOCK_EX | LOCK_NB) != 0) fail("another Vantu Radio is running on this data folder");
}

void on_startup(GApplication*, gpointer) {
  ShellApp& app = *APP;
  hold_data_folder_lock();
  g_application_hold(G_APPLICATION(app.gtk_app));
  std::string data = std::string(g_get_user_data_dir()) + "/" + korv_lib::IDENTIFIER;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + korv_lib::IDENTIFIER;
  app.data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
  app.context = webkit_web_context_new_with_website_data_manager(app.data_manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  auto add = [&](Scheme scheme) {
    std::string name = scheme.name;
    webkit_web_context_register_uri_scheme(app.context, name.c_str(), on_scheme_request,
                                           new SchemeData{&app, std::move(scheme)},
                                           [](gpointer d) { delete static_cast<SchemeData*>(d); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  for (auto& s : app.options.schemes) add(s);
  add(Scheme{korv_lib::APP_SCHEME, [](commands::App& a, const std::string& p) {
               return serve_page(static_cast<ShellApp&>(a), p);
             }, nullptr});
  if (!app.options.icon_png.empty()) {
    GInputStream* in = g_memory_input_stream_new_from_data(app.options.icon_png.data(),
                                                           static_cast<gssize>(app.options.icon_png.size()), nullptr);
    app.icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
  }
  open(app, app.options.main_window);
  if (app.options.setup) {
    auto ok = app.options.setup(app);
    if (!ok) fail(ok.error());
  }
  app.started = true;
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer) {
  ShellApp& app = *APP;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> links;
  for (gint i = 1; i < argc; ++i) links.emplace_back(argv[i]);
  g_strfreev(argv);
  if (g_application_command_line_get_is_remote(cmdline) && links.empty()) {
    if (auto w = app.find("main"); w && w->gtk_window) gtk_window_present(GTK_WINDOW(w->gtk_window));
    return 0;
  }
  if (!links.empty() && app.options.on_links_opened) app.options.on_links_opened(app, links);
  return 0;
}

gboolean on_signal(gpointer) {
  APP->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run(int argc, char** argv, Options options) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fail(std::string("cannot open display ") + (display ? display : "(none)"));
  }
  // The program's commands and the shell's own operations, for the life of the process.
  auto* table = new commands::Table(options.commands ? *options.commands : commands::Table());
  register_operations(*table);
  options.commands = table;
  auto app = std::make_shared<ShellApp>(std::move(options));
  APP = app.get();
  new std::shared_ptr<ShellApp>(app);  // kept for the life of the process
  app->gtk_app = gtk_application_new(korv_lib::IDENTIFIER, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app->gtk_app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(app->gtk_app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  int status = g_application_run(G_APPLICATION(app->gtk_app), argc, argv);
  if (app->started) {
    status = app->exit_status;
    // Close the pages and the web context so that WebKit writes out local storage.
    for (auto& w : app->windows_snapshot())
      if (w->gtk_window) gtk_widget_destroy(w->gtk_window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_clear_object(&app->context);
    g_clear_object(&app->data_manager);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads are never joined: end without running static destructors under them.
  _exit(status);
}

bool open_window(commands::App& app, const WindowSpec& window_def) { return open(static_cast<ShellApp&>(app), window_def); }

void evaluate(commands::App& a, std::string_view label, const std::string& script, std::function<void(std::string)> done) {
  auto w = static_cast<ShellApp&>(a).find(label);
  if (!w || !w->view) return done("error: no such window");
  auto* heap = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
          return (*done)(text);
        }
        char* json_text = jsc_value_to_json(value, 0);
        std::string text = json_text ? json_text : "null";
        g_free(json_text);
        g_object_unref(value);
        (*done)(text);
      },
      heap);
}

}  // namespace shell
