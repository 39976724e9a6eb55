/*
 * Turns file-system events into scan jobs across two threads. The event handler passes each report
 * through forward, which puts the paths to matters, and pushes those that are left into a
 * mutex-guarded queue. The collecting thread pops them, lets a Batch decide when enough has
 * gathered, and sends the result as one job. Shutdown follows ownership: the handler holds the
 * sending side, so destroying the handler closes the queue, and that ends the detached thread.
 */
#include "library/watcher.h"

#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "library/scanner_walk.h"
#include "playlist/open.h"
#include "util/fs.h"
#include "util/text.h"

namespace library::watcher {

namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> Batch::add(fs::path path, Clock::time_point now) {
  if (!open_) {
    open_ = true;
    began_ = now;
    paths_.clear();
  }
  paths_.insert(std::move(path));
  last_ = now;
  // The cap is tested when a path arrives, because a steady stream keeps moving the quiet
  // deadline: with paths every 700 ms from 0, the one at 5.6 s is the first past 5 s and sends the
  // batch, itself included.
  if (now - began_ > CAP) return take();
  return std::nullopt;
}

std::optional<Clock::time_point> Batch::deadline() const {
  if (!open_) return std::nullopt;
  return last_ + QUIET;
}

std::vector<fs::path> Batch::take() {
  std::vector<fs::path> out(paths_.begin(), paths_.end());
  paths_.clear();
  open_ = false;
  return out;
}

bool matters(std::string_view path) {
  if (scanner::is_music(path) || playlist::is_playlist(path)) return true;
  // c_str() would end at the NUL, and lstat would then judge a different path.
  if (util::has_nul(path)) return false;
  struct stat st;
  if (lstat(std::string(path).c_str(), &st) != 0) return true;  // gone: its track may go too
  return S_ISDIR(st.st_mode);
}

std::vector<std::string> forward(const platform::inotify::Report& report,
                                 const std::vector<std::string>& folders) {
  // An error holds no event, so this test has to come before value() is read below.
  if (!report || report.value().need_rescan) return folders;
  const auto& event = report.value();
  if (event.kind == platform::inotify::Kind::Access) return {};
  std::vector<std::string> out;
  for (const auto& p : event.paths) {
    if (matters(p)) out.push_back(p);
  }
  return out;
}

namespace {

// The path channel from the event handler to the collecting thread. It closes when its
// sending side (held by the handler) is destroyed.
class Paths {
 public:
  enum class Got { Path, Timeout, Closed };

  void push(fs::path path) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(path));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
    }
    ready_.notify_one();
  }
  // Waits for a path until `until` (without a limit when none).
  Got pop(std::optional<Clock::time_point> until, fs::path& out) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closed_ || !queue_.empty(); };
    if (until) {
      // The condition is checked once more at the deadline, so a path already queued is returned
      // even when the time has passed, and joins the open batch.
      if (!ready_.wait_until(lock, *until, ready)) return Got::Timeout;
    } else {
      ready_.wait(lock, ready);
    }
    if (closed_) return Got::Closed;
    out = std::move(queue_.front());
    queue_.pop_front();
    return Got::Path;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<fs::path> queue_;  // guarded by mutex_
  bool closed_ = false;         // guarded by mutex_
};

// Closes the queue when its last owner lets go. Copying is forbidden because a copy's destructor
// would close the queue while others still push; copies of the handler share one sender instead.
class PathSender {
 public:
  explicit PathSender(std::shared_ptr<Paths> paths) : paths(std::move(paths)) {}
  ~PathSender() { paths->close(); }
  PathSender(const PathSender&) = delete;
  PathSender& operator=(const PathSender&) = delete;
  const std::shared_ptr<Paths> paths;
};

void collect(std::shared_ptr<Paths> paths, JobSender jobs) {
  // Thread role: folder-watch collector.
  pthread_setname_np(pthread_self(), "watch-collect");
  Batch batch;
  for (;;) {
    fs::path path;
    // Without an open batch there is no deadline and the wait has no limit, so a Timeout means the
    // batch holds at least one path.
    switch (paths->pop(batch.deadline(), path)) {
      case Paths::Got::Closed:
        return;  // the watcher was dropped; what the batch held is discarded
      case Paths::Got::Timeout:
        jobs.send(Job{Job::Changed{batch.take()}});
        break;
      case Paths::Got::Path:
        if (auto full = batch.add(std::move(path), Clock::now())) jobs.send(Job{Job::Changed{std::move(*full)}});
        break;
    }
  }
}

}  // namespace

std::unique_ptr<Watcher> Watcher::start(const std::vector<std::string>& folders, JobSender jobs) {
  auto paths = std::make_shared<Paths>();
  auto sender = std::make_shared<PathSender>(paths);
  auto handler = [folders, sender](const platform::inotify::Report& report) {
    for (auto& p : forward(report, folders)) sender->paths->push(std::move(p));
  };
  auto created = platform::inotify::Watcher::create(
      std::move(handler), [](std::string_view name) { return scanner::skip_name(name); });
  sender.reset();  // the handler holds the only sending side now
  if (!created) {
    std::fprintf(stderr, "folder watching: %s\n", created.error().c_str());
    return nullptr;
  }
  auto platform = std::move(created.value());
  for (const auto& folder : folders) {
    if (!util::is_existing_dir(folder)) continue;
    std::string failed = folder;
    auto watched = platform->watch(folder, &failed);
    if (!watched) {
      // Names the folder whose watch failed, which may lie below the library folder.
      std::fprintf(stderr, "cannot watch %s: %s\n", util::utf8_lossy(failed).c_str(),
                   watched.error().c_str());
    }
  }
  // Paths reported during the loop above wait in the queue until this thread runs. The thread
  // shares ownership of the queue, which therefore outlives the handler that closes it.
  std::thread(collect, std::move(paths), std::move(jobs)).detach();
  return std::unique_ptr<Watcher>(new Watcher(std::move(platform)));
}

}  // namespace library::watcher
