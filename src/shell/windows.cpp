// The windows: one GTK window holding one webview per label, and the window operations.
#include <gdk/gdk.h>

#include "lib/policy.h"
#include "shell/internal.h"

namespace shell {

namespace {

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
  w->send_window_event("focus", json{{"focused", true}});
  if (w->app_.options.on_window_event) w->app_.options.on_window_event(w->app_, w->label_, korv_lib::WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->send_window_event("focus", json{{"focused", false}});
  if (w->app_.options.on_window_event) w->app_.options.on_window_event(w->app_, w->label_, korv_lib::WindowEvent::FocusLost);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* raw = static_cast<WebWindow*>(data);
  std::shared_ptr<WebWindow> w = raw->shared_from_this();
  close_menu(*w);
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

bool is_fullscreen(WebWindow* w) {
  if (!w || !w->gtk_window) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->gtk_window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

}  // namespace

bool open(ShellApp& app, const WindowSpec& window_def) {
  if (app.find(window_def.label)) return false;
  auto w = std::make_shared<WebWindow>(app, window_def.label);
  {
    std::lock_guard lock(app.windows_mutex);
    app.windows[window_def.label] = w;
  }
  WebKitUserContentManager* ucm = new_bridge_content(w.get());

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  connect_drops(*w);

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

WebWindow* gtk_of(commands::Window& w) { return dynamic_cast<WebWindow*>(&w); }

void register_window_operations(commands::Table& t) {
  using namespace commands;
  auto win = [](Window& w) { return gtk_of(w); };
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
}

bool open_window(commands::App& app, const WindowSpec& window_def) { return open(static_cast<ShellApp&>(app), window_def); }

}  // namespace shell
