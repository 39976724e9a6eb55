/*
 * Keeps one inotify watch per folder of each watched tree and turns the kernel's events into
 * reports for a handler. watch() adds a tree from the caller's thread, while the event thread in
 * run() reads events, lets handle() translate them and adjust the watches, and then calls the
 * handler. Both sides share the map from descriptor to path and the list of roots under mutex_.
 * The destructor wakes the thread through an eventfd and joins it before closing the descriptors.
 */
#include "platform/inotify.h"

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "util/path.h"
#include "util/text.h"

namespace platform::inotify {

namespace {

// Changes of folder contents; access events are not asked for.
constexpr uint32_t MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                          IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                          IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Some file systems do not fill in the entry type and report DT_UNKNOWN; only those cost an extra
// lstat. A symbolic link to a folder counts as no folder, in line with IN_DONT_FOLLOW.
bool is_dir_entry(const std::string& path, unsigned char type) {
  if (type == DT_DIR) return true;
  if (type != DT_UNKNOWN) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first match wins. Moving in counts as creation and moving away as removal, so a rename
// inside the tree shows up as one Remove and one Create.
Kind kind_of(uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return Kind::Create;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
    return Kind::Remove;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return Kind::Modify;
  if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE)) return Kind::Access;
  return Kind::Other;
}

}  // namespace

util::Result<std::unique_ptr<Watcher>> Watcher::create(Handler handler, Prune prune) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return util::Err{util::os_error(errno)};
  const int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop < 0) {
    // close() may overwrite errno, so the reason is saved first.
    const int err = errno;
    close(fd);
    return util::Err{util::os_error(err)};
  }
  return std::unique_ptr<Watcher>(new Watcher(fd, stop, std::move(handler), std::move(prune)));
}

Watcher::Watcher(int fd, int stop, Handler handler, Prune prune)
    : fd_(fd), stop_(stop), handler_(std::move(handler)), prune_(std::move(prune)) {
  // thread_ is the last member declared, so everything run() uses is already set up when the
  // thread starts.
  thread_ = std::thread([this] { run(); });
}

Watcher::~Watcher() {
  const uint64_t one = 1;
  while (write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The descriptors are closed only after the join: the thread still polls them, and a closed
  // number could be given to another file.
  if (thread_.joinable()) thread_.join();
  close(fd_);
  close(stop_);
}

util::Result<void> Watcher::watch(const std::string& folder, std::string* failed) {
  std::unique_lock lock(mutex_);
  // Recorded before the walk and kept even if that fails, so the walk after an overflow tries this
  // folder again.
  roots_.push_back(folder);
  std::string where;
  const int err = add_tree(folder, lock, &where);
  if (err != 0) {
    if (failed) *failed = std::move(where);
    return util::Err{util::os_error(err)};
  }
  return {};
}

size_t Watcher::watched() const {
  std::lock_guard lock(mutex_);
  return paths_.size();
}

// Walks the tree with its own stack instead of recursion. An error does not stop the walk: the
// remaining folders still get their watches, and the first error is returned. The lock parameter
// is unused and only reminds callers to hold it.
int Watcher::add_tree(const std::string& folder, std::unique_lock<std::mutex>&, std::string* failed) {
  int first_error = 0;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    // The watch comes before the listing: a folder made in between is then either listed or
    // reported as an event. The other way round it could be missed.
    const int wd = inotify_add_watch(fd_, dir.c_str(), MASK);
    if (wd < 0) {
      // A folder below that vanished or became something else meanwhile is no failure.
      const int err = errno;
      if ((dir == folder || (err != ENOENT && err != ENOTDIR)) && first_error == 0) {
        first_error = err;
        if (failed) *failed = dir;
      }
      continue;
    }
    paths_[wd] = dir;  // the same folder seen again (after an overflow) keeps its descriptor
    DIR* d = opendir(dir.c_str());
    if (!d) continue;  // watched, but what lies below cannot be seen
    while (struct dirent* e = readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      // Applies to names found below only; the folder the walk starts from is not tested here.
      if (prune_ && prune_(name)) continue;
      std::string child = util::paths::join(dir, name);
      if (is_dir_entry(child, e->d_type)) pending.push_back(std::move(child));
    }
    closedir(d);
  }
  return first_error;
}

void Watcher::drop_tree(const std::string& folder, std::unique_lock<std::mutex>&) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    const std::string& p = it->second;
    // The character after the prefix must be a slash: "/a/b" covers "/a/b/c" but not "/a/bc". The
    // root already ends in its slash and covers every absolute path.
    const bool under = p == folder || (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
                                       (folder == "/" || p[folder.size()] == '/'));
    if (under) {
      // The kernel answers with an IN_IGNORED event for this descriptor; handle() no longer finds
      // it in the map and skips it.
      inotify_rm_watch(fd_, it->first);
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

void Watcher::handle(const ::inotify_event& e, std::vector<Report>& out) {
  std::unique_lock lock(mutex_);
  // Tested before the lookup, because an overflow event belongs to no folder and carries the
  // descriptor -1.
  if (e.mask & IN_Q_OVERFLOW) {
    // Folders made meanwhile may lack watches: walk every tree again.
    for (const auto& root : roots_) add_tree(root, lock);
    Event ev;
    ev.need_rescan = true;
    out.push_back(std::move(ev));
    return;
  }
  auto it = paths_.find(e.wd);
  if (it == paths_.end()) return;  // a watch already dropped
  // The kernel has ended this watch, for example because the folder was deleted. The entry must
  // go, and nothing is reported for it.
  if (e.mask & IN_IGNORED) {
    paths_.erase(it);
    return;
  }
  // A copy, because add_tree and drop_tree below change the map and can destroy the entry.
  const std::string dir = it->second;
  const std::string path = e.len > 0 && e.name[0] != '\0' ? util::paths::join(dir, e.name) : dir;
  const bool is_dir = e.mask & IN_ISDIR;
  // Things already inside the new folder get no events of their own; the handler sees just its
  // Create. A pruned folder is reported as well, but not watched.
  if (is_dir && (e.mask & (IN_CREATE | IN_MOVED_TO))) {
    const std::string_view name = e.name;
    if (!(prune_ && prune_(name))) {
      const int err = add_tree(path, lock);
      if (err != 0) out.push_back(util::Err{"cannot watch " + util::utf8_lossy(path) + ": " + util::os_error(err)});
    }
  } else if (is_dir && (e.mask & IN_MOVED_FROM)) {
    // Watches follow a folder when it is moved and would go on reporting its old path. If it stays
    // inside the tree, the IN_MOVED_TO event adds it again under the new one.
    drop_tree(path, lock);
  } else if (e.mask & (IN_MOVE_SELF | IN_UNMOUNT)) {
    // The watched folder itself went elsewhere: its descriptors would report stale paths.
    drop_tree(path, lock);
  }
  Event ev;
  ev.kind = kind_of(e.mask);
  ev.paths.push_back(path);
  out.push_back(std::move(ev));
}

void Watcher::run() {
  // Thread role: folder-watch events (calls the handler).
  pthread_setname_np(pthread_self(), "watch-events");
  alignas(struct inotify_event) char buf[65536];
  std::vector<Report> reports;
  for (;;) {
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before reading, so events still queued when the watcher is destroyed are not
    // reported. The eventfd is never read and therefore stays ready.
    if (fds[1].revents) return;
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      reports.push_back(util::Err{util::os_error(errno)});
    }
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      handle(*e, reports);
      // Records vary in length: the fixed part is followed by `len` bytes of padded name. With 16
      // bytes each, the next record begins 32 bytes on.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
    }
    // handle() has released mutex_ by now, so a handler may call watch() or watched() without a
    // deadlock.
    for (const auto& r : reports) {
      try {
        handler_(r);
      } catch (...) {
        // A failing handler must not end the event thread.
      }
    }
    reports.clear();
    if (n < 0) return;  // the instance is broken; nothing more will come
  }
}

}  // namespace platform::inotify
