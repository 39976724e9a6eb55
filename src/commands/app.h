// What the back end sees of the running application, without any window-system code:
// managed state, event emission, the main thread, exit, windows by label, binary channels,
// the desktop launcher and the window system. `src/shell` implements it over GTK; tests use a fake
// (tests/support/fake_app.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/runtime.h"

namespace platform {
class Launcher;
}
namespace windows {
class WindowSystem;
}

namespace commands {

// Raw bytes: a bytes body of a call, a binary answer, a binary-channel frame.
struct Bytes {
  std::vector<uint8_t> data;
};

// The managed state objects: one per type, registered once, looked up from any thread.
// A type may be only declared (not defined) where it is looked up.
class States {
 public:
  // Registers the object; false (and nothing changes) when one of that type exists.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return map_.emplace(key<T>(), std::shared_ptr<void>(std::move(object))).second;
  }
  // The object of that type, or null while none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(key<T>());
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  template <class T>
  static const void* key() {
    static const char tag = 0;
    return &tag;
  }
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<void>> map_;
};

// A binary channel that a window's page opened; frames go to that page.
class Channel {
 public:
  virtual ~Channel() = default;
  // Hands a frame to the window. Never waits for the main thread; when the window has not
  // taken the previous frame yet, the newer frame replaces it (newest wins).
  virtual void send(Bytes frame) = 0;
  // False once the window or its page is gone; sending is then a no-op.
  virtual bool is_open() const = 0;
};

// Newest-wins hand-over of frames from a producer thread to the main thread.
class FrameMailbox {
 public:
  FrameMailbox() = default;
  ~FrameMailbox();
  FrameMailbox(const FrameMailbox&) = delete;
  FrameMailbox& operator=(const FrameMailbox&) = delete;
  // Producer: keeps the frame (dropping one not taken yet). True when the caller must
  // schedule a delivery on the main thread; false when one is already on its way.
  bool put(Bytes frame);
  // Consumer: the newest frame, or nothing.
  std::optional<Bytes> take();
  // Consumer: a delivery finished. True when a newer frame waits and the caller must
  // schedule the next delivery.
  bool done();

 private:
  std::atomic<Bytes*> slot_{nullptr};
  std::atomic<bool> scheduled_{false};
};

// A window of the program, known by its label ("main", "eq", "playlist", ...).
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // The channel with that identifier opened by this window's current page, or null when
  // the identifier is not a channel identifier.
  virtual std::shared_ptr<Channel> channel(std::string_view id) = 0;

  // Work to do when this window is destroyed (dropping its audio-frame subscriptions).
  // Any thread.
  void on_destroyed(std::function<void()> hook);
  // Runs and forgets the destroy hooks; the window's owner calls it once, when the window
  // is destroyed.
  void run_destroy_hooks();

 private:
  std::mutex destroy_mutex_;
  std::vector<std::function<void()>> destroy_hooks_;  // guarded by destroy_mutex_
};

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  template <class T>
  bool manage(std::shared_ptr<T> object) {
    return states_.manage<T>(std::move(object));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  // Task workers and the pool for blocking work.
  Runtime& runtime() { return runtime_; }

  // Emits a named event with a JSON payload to every window, keys in the payload's order.
  // Safe from any thread; false when it could not be handed on.
  virtual bool emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Runs the function on the main thread, later (never inside this call).
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Asks the application to exit with the status. The request runs the exit hooks first
  // (on the main thread), then the application ends.
  virtual void exit(int status) = 0;
  // The window with that label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual platform::Launcher& launcher() = 0;
  // Windows by label with their geometry, the monitors and the window builder
  // (windows/window_system.h); it lives as long as the application.
  virtual windows::WindowSystem& window_system() = 0;

  // Work done on every request to exit (saving the queue); each runs on the main thread.
  void add_exit_hook(std::function<void(App&)> hook);
  void run_exit_hooks();

 private:
  States states_;
  Runtime runtime_;
  std::mutex hooks_mutex_;
  std::vector<std::function<void(App&)>> exit_hooks_;
};

}  // namespace commands
