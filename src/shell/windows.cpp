// The windows: one GTK window holding one webview per label, the window operations, and
// the window system the core reaches through `App::window_system()`.
//
// X11 choices: windows have neither window-manager decorations nor client-side ones, so
// the outer and the inner rectangle are one (a window manager's border, if it keeps one,
// counts as outer); "shadow" and "accept first mouse" have no X11 meaning and do nothing;
// "not maximizable" is the Motif functions hint without maximize, set before the first map.
#include <gdk/gdk.h>

#include <cmath>
#include <future>
#include <optional>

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

// Configure events that disagree with a request made less than this long ago are older
// than the request and are not taken as the window's geometry.
constexpr gint64 ASKED_US = 500 * 1000;

using Pair = std::pair<double, double>;

bool near(const Pair& a, const Pair& b) { return std::fabs(a.first - b.first) < 0.5 && std::fabs(a.second - b.second) < 0.5; }

// Takes a configured value unless a newer request is still on its way.
template <class Set>
void take(std::optional<Pair>& asked, gint64 until, const Pair& got, Set set) {
  if (asked) {
    if (!near(*asked, got) && g_get_monotonic_time() < until) return;
    asked.reset();
  }
  set(got);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  auto& k = w->known;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return FALSE;
  // The frame is what the window manager moves; without one it is the window itself.
  // While a window manager is taking the window over, the frame query can fail and answer
  // GDK's fallback (its first 1 x 1 rectangle at the origin): a frame smaller than its
  // window is such an answer. Then the event's own place stands only when the window
  // manager sent it (root coordinates); the server's own event may still show the window
  // where it was made, before its first move, so the known place stays.
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  std::optional<Pair> place = Pair{double(frame.x), double(frame.y)};
  if (frame.width < event->width || frame.height < event->height) {
    frame = GdkRectangle{event->x, event->y, event->width, event->height};
    if (!event->send_event) place.reset();
  }
  take(k.asked_size, k.asked_size_until, {double(event->width), double(event->height)}, [&](const Pair& s) {
    k.w = s.first;
    k.h = s.second;
  });
  k.frame_w = frame.width;
  k.frame_h = frame.height;
  if (place && !w->remapping)
    take(k.asked_pos, k.asked_pos_until, *place, [&](const Pair& p) {
      k.x = p.first;
      k.y = p.second;
    });
  return FALSE;
}

void hide_now(WebWindow& w);

// A window manager taking a window over may still have its frame at the origin when the
// last configure event is read, and then move the frame without telling the window. Once the
// window is mapped its frame is where the window manager put it: the place is read again.
// A hide asked for before then happens now.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  auto& k = w->known;
  w->mapped = true;
  w->remapping = false;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return FALSE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  if (frame.width >= gdk_window_get_width(gdk) && frame.height >= gdk_window_get_height(gdk)) {
    k.frame_w = frame.width;
    k.frame_h = frame.height;
    take(k.asked_pos, k.asked_pos_until, {double(frame.x), double(frame.y)}, [&](const Pair& p) {
      k.x = p.first;
      k.y = p.second;
    });
  }
  if (w->hide_pending) hide_now(*w);
  return FALSE;
}

// Shows a hidden window where it was: a window manager may place a re-shown window anew,
// so the place is a request like a move, and while it takes the window over its frame can
// stand anywhere (at the origin): the place is read again once the window is mapped.
void show_now(WebWindow& w) {
  auto* win = GTK_WINDOW(w.gtk_window);
  auto& k = w.known;
  w.remapping = true;
  k.asked_pos = Pair{double(std::lround(k.x)), double(std::lround(k.y))};
  k.asked_pos_until = g_get_monotonic_time() + ASKED_US;
  gtk_window_move(win, int(std::lround(k.x)), int(std::lround(k.y)));
  gtk_widget_show(w.gtk_window);
  if (w.present_pending) gtk_window_present(win);
  w.show_pending = w.present_pending = false;
}

// Withdraws a window its window manager (if any) has taken over. One that keeps WM_STATE
// withdraws it in its own time; without one the window is withdrawn at once.
void hide_now(WebWindow& w) {
  auto state = wm_state(gtk_widget_get_window(w.gtk_window));
  w.withdrawing = state && *state != WmState::Withdrawn;
  w.hide_pending = false;
  gtk_widget_hide(w.gtk_window);
}

// Mapped, or kept iconic (unmapped) by its window manager. A window manager may set
// WM_STATE to normal before it maps the window, and a withdrawal in between is lost.
bool taken_over(WebWindow& w) {
  return w.mapped || wm_state(gtk_widget_get_window(w.gtk_window)) == WmState::Iconic;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebWindow*>(data)->mapped = false;
  return FALSE;
}

// Shows a hidden window, at once or once its window manager has withdrawn it; a hide still
// waiting is dropped.
void show(WebWindow& w, bool present) {
  w.hide_pending = false;
  if (gtk_widget_get_visible(w.gtk_window)) {
    if (present) gtk_window_present(GTK_WINDOW(w.gtk_window));
    return;
  }
  w.show_pending = true;
  w.present_pending = w.present_pending || present;
  if (!w.withdrawing) show_now(w);
}

// Hides a window, at once or once its window manager has taken it over; a show still
// waiting is dropped.
void hide(WebWindow& w) {
  w.show_pending = w.present_pending = false;
  if (!gtk_widget_get_visible(w.gtk_window)) return;
  if (taken_over(w))
    hide_now(w);
  else
    w.hide_pending = true;
}

// WM_STATE changes: a window kept iconic can be hidden, one withdrawn shown.
gboolean on_property(GtkWidget*, GdkEventProperty* event, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (event->atom != gdk_atom_intern_static_string("WM_STATE")) return FALSE;
  if (!w->hide_pending && !w->withdrawing) return FALSE;
  auto state = wm_state(event->window);
  if (w->hide_pending && state == WmState::Iconic) {
    hide_now(*w);
  } else if (w->withdrawing && (!state || *state == WmState::Withdrawn)) {
    w->withdrawing = false;
    if (w->show_pending) show_now(*w);
  }
  return FALSE;
}

void set_min_size(GtkWindow* win, std::optional<std::pair<int, int>> min) {
  if (!min) {
    gtk_window_set_geometry_hints(win, nullptr, nullptr, GdkWindowHints(0));
    return;
  }
  GdkGeometry g{};
  g.min_width = min->first;
  g.min_height = min->second;
  gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
}

// A window that is not resizable takes its size from the webview's size request; a
// resizable one has none, so that only its geometry hints bound it from below.
void fit_view(WebWindow& w, bool resizable) {
  if (!w.view) return;
  if (resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w.view), -1, -1);
  else
    gtk_widget_set_size_request(GTK_WIDGET(w.view), int(std::lround(w.known.w)), int(std::lround(w.known.h)));
}

int whole(double v) { return int(std::lround(v)); }

bool is_fullscreen(WebWindow* w) {
  if (!w || !w->gtk_window) return false;
  GdkWindow* gdk = gtk_widget_get_window(w->gtk_window);
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

}  // namespace

bool open(ShellApp& app, const WindowSpec& window_def) {
  if (app.find(window_def.label)) return false;
  auto w = std::make_shared<WebWindow>(app, window_def.label);
  w->id = app.next_window_id++;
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
  auto& k = w->known;
  k.w = k.frame_w = window_def.width;
  k.h = k.frame_h = window_def.height;
  if (window_def.position) {
    k.x = window_def.position->first;
    k.y = window_def.position->second;
  }
  gtk_window_set_default_size(GTK_WINDOW(win), window_def.width, window_def.height);
  fit_view(*w, window_def.resizable);
  gtk_window_set_resizable(GTK_WINDOW(win), window_def.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), window_def.decorations);
  if (window_def.resizable && window_def.min_size) set_min_size(GTK_WINDOW(win), window_def.min_size);
  if (window_def.position) gtk_window_move(GTK_WINDOW(win), window_def.position->first, window_def.position->second);
  if (app.icon) gtk_window_set_icon(GTK_WINDOW(win), app.icon);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w.get());
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), w.get());
  g_signal_connect(win, "unmap-event", G_CALLBACK(on_unmap), w.get());
  gtk_widget_add_events(win, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(win, "property-notify-event", G_CALLBACK(on_property), w.get());
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w.get());
  // The Motif hint must be on the window before its first map.
  gtk_widget_realize(win);
  if (!window_def.maximizable)
    if (GdkWindow* gdk = gtk_widget_get_window(win))
      gdk_window_set_functions(gdk, GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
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

namespace {

using windows::Handle;
using windows::Monitor;
using windows::Point;
using windows::Size;

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);  // application (logical) pixels
  return {double(r.x), double(r.y), double(r.width), double(r.height), double(gdk_monitor_get_scale_factor(m))};
}

// Every call runs on the GTK main thread: from another thread it is posted there and
// waited for (the main thread itself never waits).
class GtkWindows final : public windows::WindowSystem {
 public:
  explicit GtkWindows(ShellApp& app) : app_(app) {}

  std::optional<Handle> find(std::string_view label) override {
    auto w = app_.find(label);
    if (!w) return std::nullopt;
    return Handle{w->label_, w->id};
  }

  util::Result<double> scale_factor(const Handle& h) override {
    return with<double>(h, [](WebWindow&, GtkWindow* win) -> util::Result<double> {
      return double(gtk_widget_get_scale_factor(GTK_WIDGET(win)));
    });
  }
  util::Result<Point> outer_position(const Handle& h) override {
    return with<Point>(h, [](WebWindow& w, GtkWindow*) -> util::Result<Point> { return Point{w.known.x, w.known.y}; });
  }
  util::Result<Size> outer_size(const Handle& h) override {
    return with<Size>(h, [](WebWindow& w, GtkWindow*) -> util::Result<Size> {
      return Size{w.known.frame_w, w.known.frame_h};
    });
  }
  util::Result<Size> inner_size(const Handle& h) override {
    return with<Size>(h, [](WebWindow& w, GtkWindow*) -> util::Result<Size> { return Size{w.known.w, w.known.h}; });
  }
  util::Result<bool> is_visible(const Handle& h) override {
    return with<bool>(h, [](WebWindow& w, GtkWindow* win) -> util::Result<bool> {
      return w.show_pending || (gtk_widget_get_visible(GTK_WIDGET(win)) && !w.hide_pending);
    });
  }
  util::Result<bool> is_minimized(const Handle& h) override {
    return with<bool>(h, [](WebWindow&, GtkWindow* win) -> util::Result<bool> {
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
      return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    });
  }
  util::Result<bool> is_resizable(const Handle& h) override {
    return with<bool>(h, [](WebWindow&, GtkWindow* win) -> util::Result<bool> {
      return bool(gtk_window_get_resizable(win));
    });
  }

  util::Result<void> show(const Handle& h) override {
    return with<void>(h, [](WebWindow& w, GtkWindow*) -> util::Result<void> {
      shell::show(w, false);
      return {};
    });
  }
  util::Result<void> hide(const Handle& h) override {
    return with<void>(h, [](WebWindow& w, GtkWindow*) -> util::Result<void> {
      shell::hide(w);
      return {};
    });
  }
  util::Result<void> focus(const Handle& h) override {
    // Presenting a hidden window shows it, so it waits for a withdrawal as a show does.
    return with<void>(h, [](WebWindow& w, GtkWindow*) -> util::Result<void> {
      shell::show(w, true);
      return {};
    });
  }
  util::Result<void> minimize(const Handle& h) override {
    return with<void>(h, [](WebWindow&, GtkWindow* win) -> util::Result<void> {
      gtk_window_iconify(win);
      return {};
    });
  }
  util::Result<void> unminimize(const Handle& h) override {
    return with<void>(h, [](WebWindow&, GtkWindow* win) -> util::Result<void> {
      gtk_window_deiconify(win);
      return {};
    });
  }
  util::Result<void> close(const Handle& h) override {
    return with<void>(h, [](WebWindow&, GtkWindow* win) -> util::Result<void> {
      gtk_window_close(win);
      return {};
    });
  }
  util::Result<void> set_position(const Handle& h, Point p) override {
    return with<void>(h, [p](WebWindow& w, GtkWindow* win) -> util::Result<void> {
      auto& k = w.known;
      k.x = p.x;
      k.y = p.y;
      k.asked_pos = Pair{double(whole(p.x)), double(whole(p.y))};
      k.asked_pos_until = g_get_monotonic_time() + ASKED_US;
      gtk_window_move(win, whole(p.x), whole(p.y));
      return {};
    });
  }
  util::Result<void> set_inner_size(const Handle& h, Size s) override {
    return with<void>(h, [s](WebWindow& w, GtkWindow* win) -> util::Result<void> {
      auto& k = w.known;
      k.frame_w += s.w - k.w;
      k.frame_h += s.h - k.h;
      k.w = s.w;
      k.h = s.h;
      k.asked_size = Pair{double(whole(s.w)), double(whole(s.h))};
      k.asked_size_until = g_get_monotonic_time() + ASKED_US;
      // A fixed-size window follows its webview's size request, not a resize.
      fit_view(w, gtk_window_get_resizable(win));
      gtk_window_set_default_size(win, whole(s.w), whole(s.h));
      gtk_window_resize(win, whole(s.w), whole(s.h));
      return {};
    });
  }
  util::Result<void> set_min_inner_size(const Handle& h, std::optional<Size> min) override {
    return with<void>(h, [min](WebWindow&, GtkWindow* win) -> util::Result<void> {
      std::optional<std::pair<int, int>> m;
      if (min) m = std::pair{whole(min->w), whole(min->h)};
      set_min_size(win, m);
      return {};
    });
  }
  util::Result<void> set_resizable(const Handle& h, bool resizable) override {
    return with<void>(h, [resizable](WebWindow& w, GtkWindow* win) -> util::Result<void> {
      if (bool(gtk_window_get_resizable(win)) == resizable) return {};
      // The window keeps its size either way.
      fit_view(w, resizable);
      gtk_window_set_default_size(win, whole(w.known.w), whole(w.known.h));
      gtk_window_set_resizable(win, resizable);
      return {};
    });
  }

  util::Result<std::optional<Monitor>> primary_monitor() override {
    return on_main([]() -> util::Result<std::optional<Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return util::Err{"no display"};
      GdkMonitor* m = gdk_display_get_primary_monitor(display);
      if (!m) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_of(m));
    });
  }
  util::Result<std::vector<Monitor>> monitors() override {
    return on_main([]() -> util::Result<std::vector<Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return util::Err{"no display"};
      std::vector<Monitor> out;
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
      return out;
    });
  }

  util::Result<Handle> build(const windows::WindowSpec& wanted) override {
    return on_main([this, wanted]() -> util::Result<Handle> {
      WindowSpec def;
      def.label = wanted.label;
      def.page = wanted.page;
      def.title = wanted.title;
      def.width = whole(wanted.inner.w);
      def.height = whole(wanted.inner.h);
      def.resizable = wanted.resizable;
      def.decorations = wanted.decorations;
      def.maximizable = wanted.maximizable;
      if (wanted.min_inner) def.min_size = std::pair{whole(wanted.min_inner->w), whole(wanted.min_inner->h)};
      if (wanted.position) def.position = std::pair{whole(wanted.position->x), whole(wanted.position->y)};
      if (!open(app_, def)) return util::Err{"a window labelled " + wanted.label + " is open"};
      auto w = app_.find(wanted.label);
      if (!w) return util::Err{"the " + wanted.label + " window went away at once"};
      return Handle{w->label_, w->id};
    });
  }

  util::Result<void> on_destroyed(const Handle& h, std::function<void()> hook) override {
    return with<void>(h, [hook](WebWindow& w, GtkWindow*) -> util::Result<void> {
      w.on_destroyed(hook);
      return {};
    });
  }

  void post(std::function<void()> task) override { app_.run_on_main(std::move(task)); }

 private:
  template <class F>
  auto on_main(F fn) -> decltype(fn()) {
    if (app_.on_main_thread()) return fn();
    using R = decltype(fn());
    auto done = std::make_shared<std::promise<R>>();
    auto answer = done->get_future();
    app_.run_on_main([done, fn] {
      try {
        done->set_value(fn());
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    return answer.get();
  }

  template <class T, class F>
  util::Result<T> with(const Handle& h, F fn) {
    return on_main([this, h, fn]() -> util::Result<T> {
      auto w = app_.find(h.label);
      if (!w || w->id != h.id || !w->alive || !w->gtk_window) return util::Err{"that window is gone"};
      return fn(*w, GTK_WINDOW(w->gtk_window));
    });
  }

  ShellApp& app_;
};

}  // namespace

std::unique_ptr<windows::WindowSystem> make_window_system(ShellApp& app) { return std::make_unique<GtkWindows>(app); }

}  // namespace shell
