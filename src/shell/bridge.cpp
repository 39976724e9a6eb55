// The command bridge: the script world that relays calls, replies, events and frames
// between a page and the shell, and the binary channels of a page.
#include <glib.h>

#include <functional>

#include "lib/policy.h"
#include "shell/internal.h"
#include "util/json.h"

namespace shell {

namespace {

// Carries traffic both ways between page and shell. A page's call arrives as a DOM event, the
// injected script posts it to `on_message`, which checks the page, builds a `commands::Call` and
// dispatches it; the reply settles the script's promise and returns as another DOM event. The
// other way, program events, window events and channel frames all go through `WebWindow::deliver`,
// which runs the script's `__vantuDeliver` in the same script world. `ShellChannel` puts a mailbox
// in front of that, so a sender on another thread never touches WebKit.
constexpr const char* WORLD = "vantu-bridge";
// Spelled out again as `messageHandlers.vantu` in the script and as the signal detail in
// `new_bridge_content`; the three must agree or no call arrives.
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

// Returning TRUE tells WebKit the reply is taken care of, now or later. `data` is a raw pointer,
// so the window must still be owned by a shared_ptr whenever this signal fires.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* raw = static_cast<WebWindow*>(data);
  std::shared_ptr<WebWindow> w = raw->shared_from_this();
  const char* uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  if (!uri || !korv_lib::is_app_page(uri)) {
    webkit_script_message_reply_return_error_message(reply, "this page may not call commands");
    return TRUE;
  }
  // Stays null for a message that is not a string, which then fails the object test below as a
  // malformed call.
  json msg;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    msg = util::json::parse_or_discarded(text ? text : "");
    g_free(text);
  }
  if (!msg.is_object() || !msg.contains("name") || !msg["name"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  // Echoed back untouched, whatever its JSON type, so the page can match the reply to its call;
  // null when absent.
  json id = msg.value("id", json());
  commands::Call call;
  call.name = msg["name"].get<std::string>();
  // A text in "bytes" makes the body binary and "args" is then ignored; a call with neither gets
  // an empty object.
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
  // The answer may come after this handler has returned, so the context and the reply each get a
  // reference here. The reply function gives both back, on the closed-window path too, so it has
  // to run exactly once.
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
      // `json` sorts object keys, so parsing `wire` into the envelope would reorder them. With id
      // 7 and wire {"b":1,"a":2}, {"id":7,"ok":true} loses its last brace and becomes
      // {"id":7,"ok":true,"value":{"b":1,"a":2}}.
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

// What a delivery runs once the page has it (or missed it).
struct Delivery {
  std::function<void()> done;
};

}  // namespace

// Frames sent after `close` are dropped. A delivery is scheduled only when the mailbox asks for
// one, not for every frame.
void ShellChannel::send(commands::Bytes frame) {
  if (!open_.load()) return;
  if (mailbox_.put(std::move(frame))) schedule();
}

void ShellChannel::schedule() {
  auto app = app_.lock();
  if (!app) return;
  // Holding `self` keeps the channel alive until the delivery has run, even if `page_changed` has
  // dropped it from the map meanwhile.
  app->run_on_main([self = shared_from_this()] { self->deliver(); });
}

void ShellChannel::deliver() {
  auto window = window_.lock();
  std::optional<commands::Bytes> frame = mailbox_.take();
  if (!frame || !window || !window->alive || !open_.load()) {
    // The mailbox has to hear that this delivery is over even though nothing was sent; if it then
    // asks for another and the channel is still open, one is scheduled.
    if (mailbox_.done() && open_.load()) schedule();
    return;
  }
  gchar* b64 = g_base64_encode(frame->data.data(), frame->data.size());
  std::string detail = dump(json{{"channel", id_}, {"data", b64}});
  g_free(b64);
  // The next frame is scheduled only when this call has finished, so a slow page has one frame in
  // flight instead of a growing queue.
  window->deliver("vantu-bridge:frame", detail, [self = shared_from_this()] {
    if (self->mailbox_.done()) self->schedule();
  });
}

std::shared_ptr<commands::Channel> WebWindow::channel(std::string_view id) {
  constexpr std::string_view prefix = "__channel:";
  // Accepts "__channel:12"; "__channel:" alone and "__channel:1a" give null.
  if (id.size() <= prefix.size() || id.substr(0, prefix.size()) != prefix) return nullptr;
  for (char c : id.substr(prefix.size()))
    if (c < '0' || c > '9') return nullptr;
  // Guards `channels_` against `page_changed`. Until the page changes, the same id gives the same
  // channel object.
  std::lock_guard lock(mutex_);
  auto& ch = channels_[std::string(id)];
  if (!ch) ch = std::make_shared<ShellChannel>(app_.weak_from_this(), weak_from_this(), std::string(id));
  return ch;
}

void WebWindow::page_changed() {
  std::lock_guard lock(mutex_);
  // Closing comes before clearing because commands may still hold these channels: their sends
  // stop, and a new page reusing an id gets a fresh channel.
  for (auto& [id, ch] : channels_) ch->close();
  channels_.clear();
}

// `done` runs on failure as well as success; a channel's mailbox relies on that to go on to its
// next frame.
void WebWindow::deliver(const char* type, const std::string& detail, std::function<void()> done) {
  if (!alive || !view) {
    if (done) done();
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "type", g_variant_new_string(type));
  // GVariant strings must be valid UTF-8, which `dump` ensures by replacing bad bytes.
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

void WebWindow::send_window_event(const char* event, const json& payload) {
  deliver("vantu-bridge:window", dump(json{{"event", event}, {"payload", payload}}));
}

WebKitUserContentManager* new_bridge_content(WebWindow* w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, HANDLER, WORLD);
  // `w` is passed without a reference, so it must outlive the signals of this manager.
  g_signal_connect(ucm, "script-message-with-reply-received::vantu", G_CALLBACK(on_message), w);
  const std::string allow = std::string(korv_lib::APP_ORIGIN) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // Injection at document start puts the listeners in place before the page's own scripts run, so
  // an early hello or call is heard.
  WebKitUserScript* script =
      webkit_user_script_new_for_world(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  return ucm;
}

// Runs in the page's own world, not the bridge's. The script is a function body: "return 1 + 1"
// gives "2", while a plain "1 + 1" returns nothing.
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
        // Results are JSON, so a returned text keeps its quotes and cannot be mistaken for the
        // bare "error: " prefix of a failure.
        char* json_text = jsc_value_to_json(value, 0);
        std::string text = json_text ? json_text : "null";
        g_free(json_text);
        g_object_unref(value);
        (*done)(text);
      },
      heap);
}

}  // namespace shell
