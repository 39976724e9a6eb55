// A recording window system for headless tests (FakeApp::windows()): windows with their
// geometry and states, monitors, every request in order, and failures on demand.
//
//   auto app = testsupport::FakeApp::create();
//   auto& ws = app->windows();
//   ws.set_monitors({{0, 0, 1440, 900}});
//   ws.add("main", {100, 100, 550, 232});
//   app->call(table, "open_eq");
//   EXPECT_EQ(ws.get("eq")->position, (windows::Point{100, 332}));
//   ws.fail("show", "no display");       // every show fails; "show eq" fails only for eq
//
// Windows have no decorations, so outer and inner rectangles are one. A window built
// without a position lands at (0, 0) with `placed` false. Requests are recorded as texts:
// "build eq 100 332", "build playlist unplaced", "show eq", "set_position eq 130 120",
// "set_inner_size eq 550 14", "set_min_inner_size eq none", "set_resizable eq false",
// "on_destroyed visualizer", "post", ... (getters are not recorded).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dock/dock.h"
#include "windows/window_system.h"

namespace testsupport {

class FakeWindowSystem : public windows::WindowSystem {
 public:
  struct Win {
    windows::Handle handle;
    windows::WindowSpec spec;  // as built (label, page, title, flags; for `add` only the label)
    windows::Point position;
    windows::Size size;
    std::optional<windows::Size> min_inner;
    bool placed = true;  // false when built without a position
    bool visible = true;
    bool minimized = false;
    bool resizable = true;
    bool focused = false;
    double scale = 1;
  };

  // `post` hands tasks to the fake main thread; `closed` is told of windows that go.
  FakeWindowSystem(std::function<void(std::function<void()>)> post, std::function<void(const std::string&)> closed);

  // A window that is open already (the player), at that outer rectangle.
  windows::Handle add(const std::string& label, dock::Rect r, bool resizable = false);
  // The monitors and which one is primary (none: the window system names no primary).
  void set_monitors(std::vector<windows::Monitor> list, std::optional<size_t> primary = 0);
  // Calls of the operation fail with the text: "show" for every window, "show eq" for one;
  // the monitor queries are "primary_monitor" and "monitors". An empty text clears it.
  void fail(const std::string& op, std::string text);
  // Changes a window's state from outside (as the user or the window manager would).
  void edit(const std::string& label, const std::function<void(Win&)>& change);
  // The window's record, or none.
  std::optional<Win> get(const std::string& label);
  // Destroys the window: forgets it and runs its destroy hooks.
  void destroy(const std::string& label);
  std::vector<std::string> requests();
  void clear_requests();

  std::optional<windows::Handle> find(std::string_view label) override;
  util::Result<double> scale_factor(const windows::Handle& w) override;
  util::Result<windows::Point> outer_position(const windows::Handle& w) override;
  util::Result<windows::Size> outer_size(const windows::Handle& w) override;
  util::Result<windows::Size> inner_size(const windows::Handle& w) override;
  util::Result<bool> is_visible(const windows::Handle& w) override;
  util::Result<bool> is_minimized(const windows::Handle& w) override;
  util::Result<bool> is_resizable(const windows::Handle& w) override;
  util::Result<void> show(const windows::Handle& w) override;
  util::Result<void> hide(const windows::Handle& w) override;
  util::Result<void> focus(const windows::Handle& w) override;
  util::Result<void> minimize(const windows::Handle& w) override;
  util::Result<void> unminimize(const windows::Handle& w) override;
  util::Result<void> close(const windows::Handle& w) override;
  util::Result<void> set_position(const windows::Handle& w, windows::Point outer) override;
  util::Result<void> set_inner_size(const windows::Handle& w, windows::Size inner) override;
  util::Result<void> set_min_inner_size(const windows::Handle& w, std::optional<windows::Size> min) override;
  util::Result<void> set_resizable(const windows::Handle& w, bool resizable) override;
  util::Result<std::optional<windows::Monitor>> primary_monitor() override;
  util::Result<std::vector<windows::Monitor>> monitors() override;
  util::Result<windows::Handle> build(const windows::WindowSpec& spec) override;
  util::Result<void> on_destroyed(const windows::Handle& w, std::function<void()> hook) override;
  void post(std::function<void()> task) override;

 private:
  struct Entry {
    Win win;
    std::vector<std::function<void()>> hooks;
  };
  // Under the lock: the failure text for the call, if any.
  std::optional<std::string> failure(const std::string& op, const std::string& label) const;
  // Under the lock: records the request, checks failures and the handle, then applies `fn`.
  template <class T, class F>
  util::Result<T> act(const std::string& op, const windows::Handle& w, const std::string& detail, F fn, bool record);

  std::function<void(std::function<void()>)> post_;
  std::function<void(const std::string&)> closed_;
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<std::string, Entry, std::less<>> windows_;
  std::vector<windows::Monitor> monitors_;
  std::optional<size_t> primary_;
  std::map<std::string, std::string> failures_;
  std::vector<std::string> requests_;
};

// A number as its shortest text ("100", "-32", "12.5").
std::string number_text(double v);

}  // namespace testsupport
