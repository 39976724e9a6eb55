/*
 * Implements a headless application driven by the test's own thread. Work given to run_on_main
 * waits in a queue until run_pending or pump_until takes it; call dispatches a command and pumps
 * that queue until the reply lands. Recorded events, exits, frames and launcher calls sit behind
 * mutexes and are handed out as copies. The app and its window system call each other on close, so
 * closing a window from either side clears it from both.
 */
#include "support/fake_app.h"

#include <stdexcept>

namespace testsupport {

// The call is recorded before the error is considered, so a launch set to fail still shows up in
// calls().
util::Result<void> RecordingLauncher::show_items(const std::string& uri) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"show_items", uri});
  if (!show_items_error.empty()) return util::Err{show_items_error};
  return {};
}

util::Result<void> RecordingLauncher::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  calls_.push_back({"open_uri", uri});
  if (!open_uri_error.empty()) return util::Err{open_uri_error};
  return {};
}

std::vector<RecordingLauncher::Entry> RecordingLauncher::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeChannel::send(commands::Bytes frame) {
  std::lock_guard lock(mutex_);
  // Frames sent after closing are dropped without an error; those received earlier stay readable.
  if (open) frames_.push_back(std::move(frame));
}

std::vector<commands::Bytes> FakeChannel::frames() {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::shared_ptr<commands::Channel> FakeWindow::channel(std::string_view id) { return fake_channel(std::string(id)); }

std::shared_ptr<FakeChannel> FakeWindow::fake_channel(const std::string& id) {
  // Searching backwards from position 0 makes this a prefix test: "__channel:3" passes,
  // "channel:3" gives null.
  if (id.rfind("__channel:", 0) != 0) return nullptr;
  std::lock_guard lock(mutex_);
  auto& ch = channels_[id];
  if (!ch) ch = std::make_shared<FakeChannel>();
  return ch;
}

void FakeWindow::close_channels() {
  std::lock_guard lock(mutex_);
  // Closed channels stay in the map, so asking for the same id again returns the closed one.
  for (auto& [id, ch] : channels_) ch->open = false;
}

// Whichever thread constructs the app counts as its main thread from then on.
FakeApp::FakeApp()
    : main_thread_(std::this_thread::get_id()),
      windows_([this](std::function<void()> task) { run_on_main(std::move(task)); },
               [this](const std::string& label) { close_window(label); }) {}

// The private constructor rules out make_shared; a shared owner must exist because call_body uses
// shared_from_this.
std::shared_ptr<FakeApp> FakeApp::create() { return std::shared_ptr<FakeApp>(new FakeApp()); }

bool FakeApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  // Stored as plain json, which sorts object keys, so the payload's own key order is not kept.
  events_.emplace_back(std::string(event), payload);
  return true;
}

void FakeApp::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  wake_.notify_all();
}

void FakeApp::exit(int status) {
  // Hooks run before the lock is taken: one that calls emit would otherwise deadlock on the
  // non-recursive mutex.
  run_exit_hooks();
  std::lock_guard lock(mutex_);
  exits_.push_back(status);
}

std::shared_ptr<commands::Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(label);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& w = open_[label];
  if (!w) w = std::make_shared<FakeWindow>(label);
  return w;
}

void FakeApp::close_window(const std::string& label) {
  std::shared_ptr<FakeWindow> w;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(label);
    if (it != open_.end()) {
      w = it->second;
      open_.erase(it);
    }
  }
  if (w) {
    w->close_channels();
    w->run_destroy_hooks();
  }
  // When the window system knows the label, destroy calls close_window back. By then open_ has no
  // entry and the nested destroy finds nothing, which ends the recursion.
  windows_.destroy(label);
}

void FakeApp::run_pending() {
  if (!on_main_thread()) throw std::logic_error("run_pending runs on the test's main thread");
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked so that the job can queue more work, which this loop then picks up too.
    job();
  }
}

bool FakeApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  if (!on_main_thread()) throw std::logic_error("pump_until runs on the test's main thread");
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // Only queued work ends this wait early. A condition met on another thread without a
      // run_on_main call is noticed at the deadline, by the last done().
      if (!wake_.wait_until(lock, until, [&] { return !queue_.empty(); })) return done();
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

commands::Answer FakeApp::call(const commands::Table& table, const std::string& name, nlohmann::json args,
                               const std::string& label) {
  return call_body(table, name, std::move(args), label);
}

commands::Answer FakeApp::call_bytes(const commands::Table& table, const std::string& name, commands::Bytes body,
                                     const std::string& label) {
  return call_body(table, name, std::move(body), label);
}

commands::Answer FakeApp::call_body(const commands::Table& table, const std::string& name,
                                    std::variant<nlohmann::json, commands::Bytes> body, const std::string& label) {
  auto answer = std::make_shared<std::optional<commands::Answer>>();
  auto self = std::static_pointer_cast<FakeApp>(shared_from_this());
  commands::Call c;
  c.name = name;
  c.body = std::move(body);
  c.window = add_window(label);
  // The reply owns both the answer slot and the app, so one that comes after pump_until has given
  // up still writes to live memory.
  c.reply = [answer, self](commands::Answer a) {
    if (!self->on_main_thread()) throw std::logic_error("reply off the main thread");
    *answer = std::move(a);
  };
  commands::dispatch(*this, table, std::move(c));
  if (!pump_until([&] { return answer->has_value(); }))
    throw std::runtime_error("no answer from " + name);
  // Answers written straight to text carry no value: tests read the text parsed.
  commands::Answer& a = **answer;
  if (a.type == commands::Answer::Type::Value && a.value.is_null() && !a.wire.empty())
    a.value = nlohmann::json::parse(a.wire);
  return std::move(a);
}

std::vector<std::pair<std::string, nlohmann::json>> FakeApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<int> FakeApp::exits() {
  std::lock_guard lock(mutex_);
  return exits_;
}

}  // namespace testsupport
