// A headless application for tests of commands: a main-thread queue that the test pumps,
// recorded events, exits and launcher calls, and fake windows with recording channels.
//
//   auto app = testsupport::FakeApp::create();
//   app->manage(std::make_shared<settings::Settings>(...));
//   commands::Table table;
//   commands::register_shell_commands(table);
//   commands::Answer a = app->call(table, "get_setting", {{"key", "look"}});
//   EXPECT_EQ(a.value, nullptr);
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "platform/launch.h"
#include "support/fake_windows.h"

namespace testsupport {

class RecordingLauncher : public platform::Launcher {
 public:
  struct Entry {
    std::string what;  // "show_items" or "open_uri"
    std::string uri;
  };
  util::Result<void> show_items(const std::string& uri) override;
  util::Result<void> open_uri(const std::string& uri) override;
  std::vector<Entry> calls();
  // Failures to answer with: empty means success.
  std::string show_items_error;
  std::string open_uri_error;

 private:
  std::mutex mutex_;
  std::vector<Entry> calls_;
};

class FakeChannel : public commands::Channel {
 public:
  void send(commands::Bytes frame) override;
  bool is_open() const override { return open; }
  std::vector<commands::Bytes> frames();
  bool open = true;

 private:
  std::mutex mutex_;
  std::vector<commands::Bytes> frames_;
};

class FakeWindow : public commands::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // Identifiers of the form "__channel:N" are channels; each is created on first use.
  std::shared_ptr<commands::Channel> channel(std::string_view id) override;
  std::shared_ptr<FakeChannel> fake_channel(const std::string& id);
  void close_channels();

 private:
  std::string label_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeChannel>> channels_;
};

class FakeApp : public commands::App {
 public:
  static std::shared_ptr<FakeApp> create();

  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void run_on_main(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void exit(int status) override;
  std::shared_ptr<commands::Window> window(std::string_view label) override;
  platform::Launcher& launcher() override { return launcher_; }
  windows::WindowSystem& window_system() override { return windows_; }
  // The recording window system (see fake_windows.h); its posted tasks run on the fake
  // main thread.
  FakeWindowSystem& windows() { return windows_; }

  // Runs queued main-thread work until the predicate holds; false at the deadline.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Runs the main-thread work queued so far (and what it queues), without waiting.
  void run_pending();
  // Dispatches a call from the window with that label (created when missing) and pumps
  // the main queue until its answer arrives.
  commands::Answer call(const commands::Table& table, const std::string& name,
                        nlohmann::json args = nlohmann::json::object(), const std::string& label = "main");
  commands::Answer call_bytes(const commands::Table& table, const std::string& name, commands::Bytes body,
                              const std::string& label = "main");
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  // Destroys the window: closes its channels, runs its destroy hooks and forgets it, also
  // in the window system.
  void close_window(const std::string& label);

  std::vector<std::pair<std::string, nlohmann::json>> events();
  std::vector<int> exits();
  RecordingLauncher launcher_;

 private:
  FakeApp();
  commands::Answer call_body(const commands::Table& table, const std::string& name,
                             std::variant<nlohmann::json, commands::Bytes> body, const std::string& label);
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<int> exits_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> open_;
  FakeWindowSystem windows_;
};

}  // namespace testsupport
