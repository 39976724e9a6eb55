// Folder watching for real: inotify, the collector, the worker and the scan together, and
// the recursive watch tree on its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "library/library.h"
#include "library/scanner.h"
#include "library/watcher.h"
#include "platform/inotify.h"
#include "support/support.h"

namespace fs = std::filesystem;
using library::Job;
using library::Library;
using testsupport::TempDir;
using testsupport::write_file;
using namespace std::chrono_literals;

namespace {

// Polls until the predicate holds; false after a generous deadline.
bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The program's worker hooks, with every scan's target paths recorded.
struct Scans {
  std::mutex mutex;
  std::vector<std::vector<fs::path>> calls;

  library::WorkerHooks hooks() {
    auto h = library::default_hooks();
    auto scan = h.scan;
    h.scan = [this, scan](library::db::Db& db, const std::vector<std::string>& folders,
                          const std::vector<fs::path>& paths, const fs::path& art,
                          const library::ScanProgress& progress) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(paths);
      }
      return scan(db, folders, paths, art, progress);
    };
    return h;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  std::vector<std::vector<fs::path>> copy() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

struct Watched {
  TempDir dir;
  fs::path root = dir / "Music";
  fs::path outside = dir / "outside";
  Scans scans;
  std::unique_ptr<Library> lib;

  Watched() {
    fs::create_directories(root);
    fs::create_directories(outside);
    lib = Library::start(dir / "data", nullptr, scans.hooks());
    lib->send(Job{Job::Add{{root}}});
    root = fs::canonical(root);
    EXPECT_TRUE(eventually([&] { return scans.count() >= 2 && !lib->status().folders.empty(); }));
  }
  std::set<std::string> paths() {
    std::set<std::string> out;
    for (const auto& t : lib->tracks()) out.insert(t.path);
    return out;
  }
  bool has(const fs::path& p) { return paths().count(p.string()) > 0; }
};

}  // namespace

// Files made outside and moved in, a subtree moved in and a file made deep inside it
// afterwards, a deletion and a removed folder all reach the database; a cover image
// starts nothing.
TEST(Watcher, ChangesReachTheDatabase) {
  Watched w;
  for (const char* name : {"one.mp3", "two.flac", "cover.jpg"}) write_file(w.outside / name, "x");
  for (const char* name : {"one.mp3", "two.flac"}) fs::rename(w.outside / name, w.root / name);
  ASSERT_TRUE(eventually([&] { return w.has(w.root / "one.mp3") && w.has(w.root / "two.flac"); }));

  fs::create_directories(w.outside / "Album" / "CD1");
  write_file(w.outside / "Album" / "CD1" / "a.mp3", "x");
  fs::rename(w.outside / "Album", w.root / "Album");
  ASSERT_TRUE(eventually([&] { return w.has(w.root / "Album" / "CD1" / "a.mp3"); }));
  // The moved-in folders are watched now: a file made deep inside is noticed.
  fs::create_directories(w.root / "Album" / "CD1" / "Bonus");
  write_file(w.root / "Album" / "CD1" / "Bonus" / "deep.ogg", "x");
  ASSERT_TRUE(eventually([&] { return w.has(w.root / "Album" / "CD1" / "Bonus" / "deep.ogg"); }));

  fs::remove(w.root / "one.mp3");
  ASSERT_TRUE(eventually([&] { return !w.has(w.root / "one.mp3"); }));

  fs::rename(w.outside / "cover.jpg", w.root / "Album" / "cover.jpg");
  write_file(w.root / "Album" / "after.mp3", "x");
  ASSERT_TRUE(eventually([&] { return w.has(w.root / "Album" / "after.mp3"); }));

  for (const auto& call : w.scans.copy()) {
    for (const auto& p : call) EXPECT_NE(p.filename(), "cover.jpg") << "a cover image started a scan";
  }

  // (Its removal is sent, as every vanished path is.)
  fs::remove_all(w.root / "Album");
  ASSERT_TRUE(eventually([&] { return w.paths() == std::set<std::string>{(w.root / "two.flac").string()}; }));
  EXPECT_EQ(w.lib->status().error, "");
}

// Moving 1,000 files in gives far fewer jobs than files.
TEST(Watcher, ManyFilesGiveFewJobs) {
  Watched w;
  for (int i = 0; i < 1000; ++i) write_file(w.outside / ("f" + std::to_string(i) + ".mp3"), "x");
  const size_t before = w.scans.count();
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".mp3";
    fs::rename(w.outside / name, w.root / name);
  }
  ASSERT_TRUE(eventually([&] { return w.lib->tracks().size() == 1000; }));
  const size_t jobs = w.scans.count() - before;
  EXPECT_GE(jobs, 1u);
  EXPECT_LE(jobs, 10u);
}

// A library folder that is not there when the watcher starts is not watched, and is no
// error; the others still are.
TEST(Watcher, MissingFolderIsNotWatched) {
  TempDir dir;
  fs::create_directories(dir / "here");
  auto [jobs, received] = library::Channel<Job>::make();
  auto watcher = library::watcher::Watcher::start({(dir / "gone").string(), (dir / "here").string()}, jobs);
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->watched(), 1u);
  write_file(dir / "here" / "a.mp3", "x");
  auto job = received.recv();  // waits for the quiet window to pass
  ASSERT_TRUE(job);
  auto* changed = std::get_if<Job::Changed>(&job->what);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->paths, std::vector<fs::path>{dir / "here" / "a.mp3"});
}

// A folder below the library folder that cannot be watched is named in the error line,
// not the library folder. Its path is longer than the system allows (made level by level
// through descriptors), which fails for root too.
TEST(Watcher, AFailureBelowTheLibraryFolderNamesTheFolderThatFailed) {
  TempDir dir;
  fs::create_directories(dir / "lib");
  const std::string name(250, 'd');
  std::vector<int> levels{::open((dir / "lib").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  std::string path = (dir / "lib").string();
  while (path.size() < PATH_MAX) {
    ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(levels.back(), 0);
    path += "/" + name;
  }
  auto [jobs, received] = library::Channel<Job>::make();
  testing::internal::CaptureStderr();
  auto watcher = library::watcher::Watcher::start({(dir / "lib").string()}, jobs);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "cannot watch " + path + ": File name too long (os error 36)\n");
  watcher.reset();
  // The tree is removed from the bottom up, since its deepest path is too long to name.
  for (size_t i = levels.size() - 1; i > 0; --i) {
    ::close(levels[i]);
    ASSERT_EQ(::unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(levels[0]);
}

namespace {

// Every report of a platform watcher, with a way to hold the event thread.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::inotify::Report> seen;
  bool hold = false;

  platform::inotify::Handler handler() {
    return [this](const platform::inotify::Report& r) {
      std::unique_lock lock(mutex);
      seen.push_back(r);
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
    };
  }
  bool wait_for(const std::function<bool(const platform::inotify::Report&)>& pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] {
      for (const auto& r : seen) {
        if (pred(r)) return true;
      }
      return false;
    });
  }
  bool any(const std::function<bool(const platform::inotify::Report&)>& pred) {
    std::lock_guard lock(mutex);
    for (const auto& r : seen) {
      if (pred(r)) return true;
    }
    return false;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

std::function<bool(const platform::inotify::Report&)> about(const fs::path& path) {
  return [p = path.string()](const platform::inotify::Report& r) {
    if (!r) return false;
    for (const auto& q : r.value().paths) {
      if (q == p) return true;
    }
    return false;
  };
}

}  // namespace

// Folders removed or moved away lose their watches: nothing is reported from where they
// went, and the tree keeps following the folders that stay.
TEST(WatchTree, DropsWatchesOfRemovedAndMovedFolders) {
  TempDir dir;
  fs::create_directories(dir / "root" / "a" / "b");
  fs::create_directories(dir / "root" / "c");
  fs::create_directories(dir / "root" / ".hidden" / "x");
  fs::create_directories(dir / "away");
  Reports reports;
  auto created = platform::inotify::Watcher::create(reports.handler(),
                                                    [](std::string_view name) { return name[0] == '.'; });
  ASSERT_TRUE(created) << created.error();
  auto& w = *created.value();
  ASSERT_TRUE(w.watch((dir / "root").string()));
  EXPECT_EQ(w.watched(), 4u);  // root, a, b, c: the pruned folder is not watched

  fs::rename(dir / "root" / "a", dir / "away" / "a");
  ASSERT_TRUE(eventually([&] { return w.watched() == 2u; }));
  fs::remove_all(dir / "root" / "c");
  ASSERT_TRUE(eventually([&] { return w.watched() == 1u; }));
  write_file(dir / "away" / "a" / "b" / "moved.mp3", "x");
  write_file(dir / "root" / "marker.mp3", "x");
  ASSERT_TRUE(reports.wait_for(about(dir / "root" / "marker.mp3")));
  EXPECT_FALSE(reports.any([](const platform::inotify::Report& r) {
    if (!r) return false;
    for (const auto& p : r.value().paths) {
      if (p.find("moved.mp3") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_TRUE(reports.any(about(dir / "root" / "a")));
  EXPECT_TRUE(reports.any(about(dir / "root" / "c")));
}

// When the kernel's event queue overflows, the report says events were lost, and folders
// made meanwhile are watched from then on.
TEST(WatchTree, OverflowAsksForARescanAndRewalksTheTree) {
  long limit = 0;
  {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    in >> limit;
  }
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "event queue limit " << limit;
  TempDir dir;
  fs::create_directories(dir / "root");
  Reports reports;
  auto created = platform::inotify::Watcher::create(reports.handler());
  ASSERT_TRUE(created) << created.error();
  auto& w = *created.value();
  ASSERT_TRUE(w.watch((dir / "root").string()));

  reports.hold = true;  // the event thread stops at its first report
  write_file(dir / "root" / "first", "");
  ASSERT_TRUE(reports.wait_for(about(dir / "root" / "first")));
  fs::create_directories(dir / "root" / "new" / "deeper");
  for (long i = 0; i < limit + 10; ++i) {
    const std::string p = (dir / "root" / ("f" + std::to_string(i))).string();
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  reports.release();
  ASSERT_TRUE(reports.wait_for([](const platform::inotify::Report& r) { return r && r.value().need_rescan; }));
  write_file(dir / "root" / "new" / "deeper" / "late.mp3", "x");
  ASSERT_TRUE(reports.wait_for(about(dir / "root" / "new" / "deeper" / "late.mp3")));
}
