// A recursive file-system watcher over inotify: watches a folder and every folder below it,
// adds folders as they are made or moved in, drops the watches of folders that are removed
// or moved away, and reports a lost-events flag when the kernel's queue overflowed.
//
// inotify watches single folders, not trees, and never follows symbolic links here, so the
// tree of watches is ours: one watch descriptor per folder, mapped to the folder's path.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

struct inotify_event;
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/result.h"

namespace platform::inotify {

enum class Kind { Access, Create, Modify, Remove, Any, Other };

struct Event {
  Kind kind = Kind::Other;
  std::vector<std::string> paths;
  // Events were lost (the kernel's queue overflowed): anything may have changed.
  bool need_rescan = false;
};

// Either an error text or an event.
using Report = util::Result<Event>;
// Called on the watcher's event thread, one report at a time. Must not block for long.
using Handler = std::function<void(const Report&)>;
// Names of folders below a watched folder that are not watched (nor anything below them).
using Prune = std::function<bool(std::string_view name)>;

class Watcher {
 public:
  // Makes the inotify instance and starts the event thread. Fails with the system's
  // error text.
  static util::Result<std::unique_ptr<Watcher>> create(Handler handler, Prune prune = {});
  // Stops the event thread (waits for a report in progress), closes the instance and
  // destroys the handler. No report is made after it returns.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the folder and every folder below it. Fails with the system's error text when
  // the folder itself or one below it cannot be watched (the watch limit, for one); the
  // watches made before the failure stay; `failed`, when given, receives the folder whose
  // watch failed. Any thread.
  util::Result<void> watch(const std::string& folder, std::string* failed = nullptr);

  // The number of folders being watched (for tests).
  size_t watched() const;

 private:
  Watcher(int fd, int stop, Handler handler, Prune prune);
  void run();
  void handle(const ::inotify_event& e, std::vector<Report>& out);
  // Adds watches for the tree at `folder`; the first error number (0 when none) and, in
  // `failed` when given, the folder it came from. Needs `mutex_` held.
  int add_tree(const std::string& folder, std::unique_lock<std::mutex>& held, std::string* failed = nullptr);
  // Removes the watches of `folder` and every folder below it. Needs `mutex_` held.
  void drop_tree(const std::string& folder, std::unique_lock<std::mutex>& held);

  const int fd_;    // the inotify instance
  const int stop_;  // eventfd that ends the event thread
  Handler handler_;
  Prune prune_;
  mutable std::mutex mutex_;
  std::unordered_map<int, std::string> paths_;  // guarded by mutex_: descriptor → folder
  std::vector<std::string> roots_;              // guarded by mutex_: folders given to watch()
  std::thread thread_;
};

}  // namespace platform::inotify
