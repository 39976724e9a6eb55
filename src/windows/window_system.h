// The window system as the windows subsystem sees it: windows by label with their geometry,
// the monitors, a window builder and the window system's event thread. The shell implements
// it over GTK (src/shell); tests use a recording fake (tests/support/fake_windows.h).
//
// Units: every position and size is in logical pixels. The implementation converts from
// the window system's own units once, so callers never divide by a scale factor.
//
// Threads: any thread may call. Requests that change a window take effect in the order
// they were made; getters answer the current state, including requests still in flight
// (a size just requested, the position of a hidden window).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace windows {

// One window of the program. A handle outlives its window: calls on a handle whose window
// is gone (or was replaced by a new one with the same label) fail.
struct Handle {
  std::string label;
  uint64_t id = 0;  // distinguishes successive windows with one label
  friend bool operator==(const Handle&, const Handle&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double w = 0;
  double h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A monitor's full area (not its work area) and its scale factor.
struct Monitor {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double scale = 1;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What the builder makes: a webview window loading one of the program's pages.
struct WindowSpec {
  std::string label;
  std::string page;  // "index.html" or "index.html#<label>"
  std::string title;
  Size inner;                       // inner size
  std::optional<Size> min_inner;    // none: no minimum of its own
  std::optional<Point> position;    // outer position; none: where the window system puts it
  bool resizable = true;
  bool maximizable = true;
  bool decorations = false;
  bool shadow = false;
  bool accept_first_mouse = true;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The open window with that label (visible or not, minimised or not), or none.
  virtual std::optional<Handle> find(std::string_view label) = 0;

  virtual util::Result<double> scale_factor(const Handle& w) = 0;
  virtual util::Result<Point> outer_position(const Handle& w) = 0;
  virtual util::Result<Size> outer_size(const Handle& w) = 0;
  virtual util::Result<Size> inner_size(const Handle& w) = 0;
  virtual util::Result<bool> is_visible(const Handle& w) = 0;
  virtual util::Result<bool> is_minimized(const Handle& w) = 0;
  virtual util::Result<bool> is_resizable(const Handle& w) = 0;

  // Showing a hidden window puts it back where it was.
  virtual util::Result<void> show(const Handle& w) = 0;
  virtual util::Result<void> hide(const Handle& w) = 0;
  virtual util::Result<void> focus(const Handle& w) = 0;
  virtual util::Result<void> minimize(const Handle& w) = 0;
  virtual util::Result<void> unminimize(const Handle& w) = 0;
  // Asks the window to close, as its own close button would.
  virtual util::Result<void> close(const Handle& w) = 0;
  virtual util::Result<void> set_position(const Handle& w, Point outer) = 0;
  virtual util::Result<void> set_inner_size(const Handle& w, Size inner) = 0;
  // None clears the minimum.
  virtual util::Result<void> set_min_inner_size(const Handle& w, std::optional<Size> min) = 0;
  virtual util::Result<void> set_resizable(const Handle& w, bool resizable) = 0;

  // The primary monitor, or none when the window system names none; fails when the
  // monitors cannot be asked.
  virtual util::Result<std::optional<Monitor>> primary_monitor() = 0;
  // Every monitor, in the window system's order.
  virtual util::Result<std::vector<Monitor>> monitors() = 0;

  // Builds and shows a window; it is made whole or not at all. Fails when a window with
  // that label exists.
  virtual util::Result<Handle> build(const WindowSpec& spec) = 0;
  // Runs `hook` once when the window is destroyed (on the window system's event thread).
  virtual util::Result<void> on_destroyed(const Handle& w, std::function<void()> hook) = 0;

  // Runs the task on the window system's event thread, later (never inside this call).
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace windows

namespace windows {

// A window system with no windows and no monitors, for programs that run the back end
// without a display (benchmarks): every window call fails with "no window system", building
// included, and posted tasks are dropped (they could only act on windows).
class NoWindowSystem final : public WindowSystem {
 public:
  std::optional<Handle> find(std::string_view) override { return std::nullopt; }
  util::Result<double> scale_factor(const Handle&) override { return none(); }
  util::Result<Point> outer_position(const Handle&) override { return none(); }
  util::Result<Size> outer_size(const Handle&) override { return none(); }
  util::Result<Size> inner_size(const Handle&) override { return none(); }
  util::Result<bool> is_visible(const Handle&) override { return none(); }
  util::Result<bool> is_minimized(const Handle&) override { return none(); }
  util::Result<bool> is_resizable(const Handle&) override { return none(); }
  util::Result<void> show(const Handle&) override { return none(); }
  util::Result<void> hide(const Handle&) override { return none(); }
  util::Result<void> focus(const Handle&) override { return none(); }
  util::Result<void> minimize(const Handle&) override { return none(); }
  util::Result<void> unminimize(const Handle&) override { return none(); }
  util::Result<void> close(const Handle&) override { return none(); }
  util::Result<void> set_position(const Handle&, Point) override { return none(); }
  util::Result<void> set_inner_size(const Handle&, Size) override { return none(); }
  util::Result<void> set_min_inner_size(const Handle&, std::optional<Size>) override { return none(); }
  util::Result<void> set_resizable(const Handle&, bool) override { return none(); }
  util::Result<std::optional<Monitor>> primary_monitor() override { return std::optional<Monitor>(); }
  util::Result<std::vector<Monitor>> monitors() override { return std::vector<Monitor>(); }
  util::Result<Handle> build(const WindowSpec&) override { return none(); }
  util::Result<void> on_destroyed(const Handle&, std::function<void()>) override { return none(); }
  void post(std::function<void()>) override {}

 private:
  static util::Err none() { return util::Err{"no window system"}; }
};

}  // namespace windows
