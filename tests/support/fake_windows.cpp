/*
 * Simulates a window system in memory: a map from label to window record, a monitor list, a table
 * of failures to answer with, and a log of requests. Most operations on a handle go through act,
 * which logs, checks for a set failure, checks the handle and then touches the record. One mutex
 * guards all of this state; destroy hooks, the closed callback and the post callback run after it
 * is released, since they may call back in.
 */
#include "support/fake_windows.h"

#include <charconv>

namespace testsupport {

using windows::Handle;
using windows::Point;
using windows::Size;

std::string number_text(double v) {
  char buf[64];
  // to_chars picks the shortest text that reads back as the same double and writes no terminating
  // null, hence the explicit end. Large round values may turn to exponents: 100000 gives "1e+05".
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

FakeWindowSystem::FakeWindowSystem(std::function<void(std::function<void()>)> post,
                                   std::function<void(const std::string&)> closed)
    : post_(std::move(post)), closed_(std::move(closed)) {}

// Puts a window in place without logging a request. An entry already under that label is replaced
// along with its hooks, and the new id makes its old handles stale.
Handle FakeWindowSystem::add(const std::string& label, dock::Rect r, bool resizable) {
  std::lock_guard lock(mutex_);
  Entry e;
  e.win.handle = {label, next_id_++};
  e.win.spec.label = label;
  e.win.spec.inner = {r.w, r.h};
  e.win.spec.resizable = resizable;
  e.win.position = {r.x, r.y};
  e.win.size = {r.w, r.h};
  e.win.resizable = resizable;
  Handle h = e.win.handle;
  windows_[label] = std::move(e);
  return h;
}

void FakeWindowSystem::set_monitors(std::vector<windows::Monitor> list, std::optional<size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
  primary_ = primary;
}

void FakeWindowSystem::fail(const std::string& op, std::string text) {
  std::lock_guard lock(mutex_);
  // Clearing matches the exact key: an empty text for "show" leaves a failure set for "show eq" in
  // force.
  if (text.empty())
    failures_.erase(op);
  else
    failures_[op] = std::move(text);
}

void FakeWindowSystem::edit(const std::string& label, const std::function<void(Win&)>& change) {
  std::lock_guard lock(mutex_);
  // The callback runs under the lock, so it must work on the record it is given and not call this
  // object. An unknown label is ignored.
  if (auto it = windows_.find(label); it != windows_.end()) change(it->second.win);
}

std::optional<FakeWindowSystem::Win> FakeWindowSystem::get(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.win;
}

void FakeWindowSystem::destroy(const std::string& label) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Hooks are taken out and the entry erased before anything runs, so a hook already finds the
    // window gone, and a repeated destroy for the label returns early instead of running hooks
    // twice.
    hooks = std::move(it->second.hooks);
    windows_.erase(it);
  }
  for (auto& hook : hooks) hook();
  if (closed_) closed_(label);
}

std::vector<std::string> FakeWindowSystem::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeWindowSystem::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<std::string> FakeWindowSystem::failure(const std::string& op, const std::string& label) const {
  // The failure for one window wins over the general one: with "show eq" and "show" both set, eq
  // gets the first text and other windows the second.
  if (auto it = failures_.find(op + " " + label); it != failures_.end()) return it->second;
  if (auto it = failures_.find(op); it != failures_.end()) return it->second;
  return std::nullopt;
}

// The order matters: a request is logged even if it then fails, and a set failure is reported even
// for a stale handle. Label and id must both match, so if eq is closed with id 2 and built again
// as id 3, the old handle gets an error and not the new window. fn runs under the lock and must
// not call other methods here.
template <class T, class F>
util::Result<T> FakeWindowSystem::act(const std::string& op, const Handle& w, const std::string& detail, F fn,
                                      bool record) {
  std::lock_guard lock(mutex_);
  if (record) requests_.push_back(op + " " + w.label + (detail.empty() ? "" : " " + detail));
  if (auto text = failure(op, w.label)) return util::Err{*text};
  auto it = windows_.find(w.label);
  if (it == windows_.end() || it->second.win.handle.id != w.id) return util::Err{"that window is gone"};
  // A void operation has no value to pass on, so it applies the change and returns an empty
  // success.
  if constexpr (std::is_void_v<T>) {
    fn(it->second.win);
    return {};
  } else {
    return fn(it->second.win);
  }
}

std::optional<Handle> FakeWindowSystem::find(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.win.handle;
}

util::Result<double> FakeWindowSystem::scale_factor(const Handle& w) {
  return act<double>("scale_factor", w, "", [](Win& x) { return x.scale; }, false);
}
util::Result<Point> FakeWindowSystem::outer_position(const Handle& w) {
  return act<Point>("outer_position", w, "", [](Win& x) { return x.position; }, false);
}
util::Result<Size> FakeWindowSystem::outer_size(const Handle& w) {
  return act<Size>("outer_size", w, "", [](Win& x) { return x.size; }, false);
}
util::Result<Size> FakeWindowSystem::inner_size(const Handle& w) {
  return act<Size>("inner_size", w, "", [](Win& x) { return x.size; }, false);
}
util::Result<bool> FakeWindowSystem::is_visible(const Handle& w) {
  return act<bool>("is_visible", w, "", [](Win& x) { return x.visible; }, false);
}
util::Result<bool> FakeWindowSystem::is_minimized(const Handle& w) {
  return act<bool>("is_minimized", w, "", [](Win& x) { return x.minimized; }, false);
}
util::Result<bool> FakeWindowSystem::is_resizable(const Handle& w) {
  return act<bool>("is_resizable", w, "", [](Win& x) { return x.resizable; }, false);
}
util::Result<void> FakeWindowSystem::show(const Handle& w) {
  return act<void>("show", w, "", [](Win& x) { x.visible = true; }, true);
}
util::Result<void> FakeWindowSystem::hide(const Handle& w) {
  return act<void>("hide", w, "", [](Win& x) { x.visible = false; }, true);
}
util::Result<void> FakeWindowSystem::focus(const Handle& w) {
  // No other window loses its flag here; a test that needs focus to move clears it through edit.
  return act<void>("focus", w, "", [](Win& x) { x.focused = true; }, true);
}
util::Result<void> FakeWindowSystem::minimize(const Handle& w) {
  return act<void>("minimize", w, "", [](Win& x) { x.minimized = true; }, true);
}
util::Result<void> FakeWindowSystem::unminimize(const Handle& w) {
  return act<void>("unminimize", w, "", [](Win& x) { x.minimized = false; }, true);
}
util::Result<void> FakeWindowSystem::close(const Handle& w) {
  // The empty action still gives logging, failure and handle checks. destroy takes the mutex
  // itself, so it has to wait until act has returned, and a failed close leaves the window open.
  auto r = act<void>("close", w, "", [](Win&) {}, true);
  if (r) destroy(w.label);
  return r;
}
util::Result<void> FakeWindowSystem::set_position(const Handle& w, Point p) {
  return act<void>("set_position", w, number_text(p.x) + " " + number_text(p.y),
                   [p](Win& x) { x.position = p; }, true);
}
util::Result<void> FakeWindowSystem::set_inner_size(const Handle& w, Size s) {
  return act<void>("set_inner_size", w, number_text(s.w) + " " + number_text(s.h),
                   [s](Win& x) { x.size = s; }, true);
}
util::Result<void> FakeWindowSystem::set_min_inner_size(const Handle& w, std::optional<Size> min) {
  return act<void>("set_min_inner_size", w, min ? number_text(min->w) + " " + number_text(min->h) : "none",
                   [min](Win& x) { x.min_inner = min; }, true);
}
util::Result<void> FakeWindowSystem::set_resizable(const Handle& w, bool resizable) {
  return act<void>("set_resizable", w, resizable ? "true" : "false",
                   [resizable](Win& x) { x.resizable = resizable; }, true);
}

util::Result<std::optional<windows::Monitor>> FakeWindowSystem::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (auto text = failure("primary_monitor", "")) return util::Err{*text};
  // Having no primary is a success holding an empty optional, distinct from the error above. An
  // index past the list counts as none, so the default primary 0 with an empty monitor list ends
  // here.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<windows::Monitor>();
  return std::optional<windows::Monitor>(monitors_[*primary_]);
}

util::Result<std::vector<windows::Monitor>> FakeWindowSystem::monitors() {
  std::lock_guard lock(mutex_);
  if (auto text = failure("monitors", "")) return util::Err{*text};
  return monitors_;
}

util::Result<Handle> FakeWindowSystem::build(const windows::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  requests_.push_back("build " + spec.label + " " +
                      (spec.position ? number_text(spec.position->x) + " " + number_text(spec.position->y)
                                     : std::string("unplaced")));
  if (auto text = failure("build", spec.label)) return util::Err{*text};
  // A duplicate label is refused after the request is logged, so the log shows the attempt while
  // the open window keeps its record and handle.
  if (windows_.count(spec.label)) return util::Err{"a window labelled " + spec.label + " is open"};
  Entry e;
  e.win.handle = {spec.label, next_id_++};
  e.win.spec = spec;
  e.win.position = spec.position.value_or(Point{0, 0});
  // Keeps a window asked for at (0, 0) distinguishable from one that landed there for lack of a
  // position.
  e.win.placed = spec.position.has_value();
  e.win.size = spec.inner;
  e.win.min_inner = spec.min_inner;
  e.win.resizable = spec.resizable;
  Handle h = e.win.handle;
  windows_[spec.label] = std::move(e);
  return h;
}

// Repeats the checks of act because the hook belongs to the entry, while act hands its callback
// only the Win. On an error the hook is not kept and will not run.
util::Result<void> FakeWindowSystem::on_destroyed(const Handle& w, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  requests_.push_back("on_destroyed " + w.label);
  if (auto text = failure("on_destroyed", w.label)) return util::Err{*text};
  auto it = windows_.find(w.label);
  if (it == windows_.end() || it->second.win.handle.id != w.id) return util::Err{"that window is gone"};
  it->second.hooks.push_back(std::move(hook));
  return {};
}

void FakeWindowSystem::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back("post");
  }
  // Called after the lock is released, so the receiver can take its own lock or call back here
  // without nesting inside this one.
  post_(std::move(task));
}

}  // namespace testsupport
