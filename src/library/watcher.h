// Folder watching: while the program runs, changes in the library folders reach the worker
// as `Job::Changed` with the paths that may matter, without a full rescan.
//
// A recursive inotify watcher (platform/inotify.h) reports file-system events on its own
// thread; its handler keeps only paths that can matter to the library (music files,
// playlist files, existing folders, paths that are gone) and sends them to a collecting
// thread, which gathers distinct paths until no path arrived for QUIET, or until a path
// arrives more than CAP after the batch began, and then sends them as one job. Lost events
// (the kernel's queue overflowed) send every library folder. The worker alone starts and
// drops watchers (Worker::folders_changed).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/worker.h"
#include "platform/inotify.h"

namespace library::watcher {

using Clock = std::chrono::steady_clock;

inline constexpr Clock::duration QUIET = std::chrono::milliseconds(800);
inline constexpr Clock::duration CAP = std::chrono::seconds(5);

// The collecting thread's decisions, on times its caller gives: the thread uses the
// steady clock, tests a manual one.
class Batch {
 public:
  // A path arrived at `now`: starts a batch or adds to it (a path already in it counts
  // once). Returns the paths to send when more than CAP has passed since the batch began
  // (exactly CAP is not enough); the batch is then closed.
  std::optional<std::vector<std::filesystem::path>> add(std::filesystem::path path, Clock::time_point now);
  // When the open batch goes out if no path arrives before: QUIET after its last path.
  // None while no batch is open.
  std::optional<Clock::time_point> deadline() const;
  // The quiet window ended: the paths to send; the batch is then closed.
  std::vector<std::filesystem::path> take();
  bool is_open() const { return open_; }

 private:
  bool open_ = false;
  std::set<std::filesystem::path> paths_;
  Clock::time_point began_, last_;
};

// Whether a reported path can matter to the library: a music or playlist file by name,
// an existing folder (not through a symbolic link), or a path that no longer exists.
bool matters(std::string_view path);

// What the event handler sends to the collecting thread for one report of the platform
// watcher: every library folder (as of the watcher's start) for an error or lost events;
// nothing for an access; otherwise the report's paths that matter, in order.
std::vector<std::string> forward(const platform::inotify::Report& report,
                                 const std::vector<std::string>& folders);

class Watcher : public Watch {
 public:
  // Watches each library folder that is an existing directory, recursively, and starts
  // the collecting thread, which sends its jobs through `jobs`. None when inotify cannot
  // be used ("folder watching: {}" on standard error); a folder that cannot be watched is
  // reported ("cannot watch {}: {}") and the others are still watched. Folders that do not
  // exist now are not watched until the next start.
  static std::unique_ptr<Watcher> start(const std::vector<std::string>& folders, JobSender jobs);

  // Stops the events; the collecting thread then ends, dropping what it held.
  ~Watcher() override = default;

  // The folders being watched, below the library folders included (for tests).
  size_t watched() const { return platform_->watched(); }

 private:
  explicit Watcher(std::unique_ptr<platform::inotify::Watcher> p) : platform_(std::move(p)) {}
  std::unique_ptr<platform::inotify::Watcher> platform_;
};

}  // namespace library::watcher
