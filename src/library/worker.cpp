/*
 * Runs the library's jobs one after another on the thread that owns the database. main opens the
 * database and hands each received job to handle, which picks the method for it; an exception ends
 * that job but not the loop, and its text becomes the published error. Changes to the folder list
 * go through folders_changed, which republishes the list and restarts the watcher, while file
 * changes go through sync, which calls the scan hook. Results reach the front end through Shared,
 * whose version counter is raised by bump and, during a long scan, by progress reports.
 */
#include "library/worker.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "library/scanner.h"
#include "library/watcher.h"
#include "util/fs.h"
#include "util/text.h"

namespace library {

namespace fs = std::filesystem;

WorkerHooks default_hooks() {
  WorkerHooks hooks;
  hooks.scan = [](db::Db& db, const std::vector<std::string>& folders,
                  const std::vector<fs::path>& paths, const fs::path& art,
                  const ScanProgress& progress) {
    // The hook receives the folders before the paths, while scanner::sync takes the paths first.
    return scanner::sync(db, paths, folders, art, progress);
  };
  hooks.watch = [](const std::vector<std::string>& folders,
                   JobSender jobs) -> std::unique_ptr<Watch> {
    return watcher::Watcher::start(folders, std::move(jobs));
  };
  hooks.now = [] { return std::chrono::steady_clock::now(); };
  return hooks;
}

namespace {

// Creates the folder with its missing parents, mode 0777 before the umask.
void make_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::path so_far;
  // Grows the path part by part: for /a/b it tries /, /a and /a/b. EEXIST is accepted for parents
  // that are already there, but a plain file gives it too, so the test after the loop catches a
  // file at the final name.
  for (const auto& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0777) != 0 && errno != EEXIST) {
      throw std::runtime_error(util::os_error(errno));
    }
  }
  if (!fs::is_directory(dir, ec)) throw std::runtime_error(util::os_error(ENOTDIR));
}

std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Calls hooks_.now at once, so that hook must be set; main fills it in when it is empty.
Worker::Worker(db::Db db, JobSender jobs, std::shared_ptr<Shared> shared, WorkerHooks hooks)
    : db_(std::move(db)),
      jobs_(std::move(jobs)),
      shared_(std::move(shared)),
      hooks_(std::move(hooks)),
      last_bump_(hooks_.now()) {}

void Worker::main(Channel<Job>::Receiver jobs_in, JobSender jobs, std::shared_ptr<Shared> shared,
                  WorkerHooks hooks) {
  // Thread role: library worker.
  pthread_setname_np(pthread_self(), "library-worker");
  if (!hooks.now) hooks.now = [] { return std::chrono::steady_clock::now(); };
  std::optional<Worker> worker;
  try {
    make_dirs(shared->art_dir());
    worker.emplace(db::Db::open(shared->db_path()), jobs, shared, std::move(hooks));
  } catch (...) {
    shared->set_ready();
    std::string text = error_text(std::current_exception());
    shared->update([&](Status& s) { s.error = text; });
    return;  // the receiver goes with this thread: later sends are refused
  }
  shared->set_ready();
  while (auto job = jobs_in.recv()) {
    std::string error;
    try {
      worker->handle(*job);
    } catch (...) {
      error = error_text(std::current_exception());
    }
    // Also runs after a success: the empty text clears the previous job's error. Scanning is
    // switched off here because a scan that threw may not have sent its last progress report.
    shared->update([&](Status& s) {
      s.scanning = false;
      s.error = error;
    });
  }
}

void Worker::handle(const Job& job) {
  std::visit(
      [&](const auto& j) {
        using T = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<T, Job::Add>) {
          add(j.paths);
        } else if constexpr (std::is_same_v<T, Job::Remove>) {
          remove(j.path);
        } else if constexpr (std::is_same_v<T, Job::Rescan>) {
          rescan();
        } else if constexpr (std::is_same_v<T, Job::Hide>) {
          db_.hide(j.ids);
          bump();
        } else {
          sync(j.paths);
        }
      },
      job.what);
}

void Worker::add(const std::vector<fs::path>& paths) {
  std::vector<fs::path> added;
  std::exception_ptr failure;
  for (const auto& given : paths) {
    std::error_code ec;
    // A NUL byte would cut the path short on its way to the system: refuse it instead.
    fs::path canonical = util::has_nul(given.native()) ? fs::path() : fs::canonical(given, ec);
    if (util::has_nul(given.native())) ec = std::make_error_code(std::errc::invalid_argument);
    if (ec) {
      // Error texts end at a NUL byte, so one in the path is shown as U+FFFD.
      std::string shown = util::utf8_lossy(given.native());
      for (size_t at; (at = shown.find('\0')) != std::string::npos;) shown.replace(at, 1, "\uFFFD");
      failure = std::make_exception_ptr(std::runtime_error(shown + ": " + util::os_error(ec.value())));
      break;
    }
    // A path that exists but is not a folder is passed over without an error.
    if (!fs::is_directory(canonical, ec)) continue;
    if (!util::is_utf8(canonical.native())) {
      failure = std::make_exception_ptr(std::runtime_error("unreadable folder name"));
      break;
    }
    try {
      // A folder already in the table stays as it is but still goes into `added`, so adding it
      // again scans it again.
      auto stmt = db_.connection().cached("INSERT OR IGNORE INTO folders (path) VALUES (?)");
      stmt.bind(1, canonical.native()).run();
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    added.push_back(std::move(canonical));
  }
  // Folders inserted before a failing path are in the library now: watch and scan them
  // all the same, and still report the failure as the job's error.
  if (!failure || !added.empty()) {
    try {
      folders_changed();
      sync(added);
    } catch (...) {
      // The failure from the loop is kept over a later one from watching or scanning.
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void Worker::remove(const fs::path& path) {
  db_.remove_folder(path.native());
  folders_changed();
  // No scan follows a removal, so both counters are raised here and not by sync.
  shared_->update([](Status& s) { ++s.lists; });
  bump();
}

void Worker::rescan() {
  folders_changed();
  bump();
  const auto folders = db_.folders();
  // sync appends to the notes it finds, so they are cleared before it runs.
  shared_->update([](Status& s) { s.notes.clear(); });
  std::vector<fs::path> paths(folders.begin(), folders.end());
  sync(paths);
}

void Worker::folders_changed() {
  const auto folders = db_.folders();
  std::vector<Folder> published;
  for (const auto& f : folders) {
    std::error_code ec;
    // The published name is made valid UTF-8, while the watcher below gets the path as stored. A
    // folder that is missing stays in the list, marked false.
    published.push_back(Folder{util::utf8_lossy(f), fs::is_directory(f, ec)});
  }
  shared_->update([&](Status& s) { s.folders = std::move(published); });
  watcher_.reset();  // the old watcher stops before the new one starts
  if (hooks_.watch) watcher_ = hooks_.watch(folders, jobs_);
}

void Worker::bump() {
  last_bump_ = hooks_.now();
  shared_->update([](Status& s) { ++s.version; });
}

void Worker::sync(const std::vector<fs::path>& paths) {
  const auto folders = db_.folders();
  // The progress report raises `version` at most every 2 s, so the front end reloads the
  // growing track list during a long scan without reloading it for every batch.
  auto last_bump = last_bump_;
  ScanProgress progress;
  progress.now = hooks_.now;
  progress.began = hooks_.now();
  // Both callbacks refer to locals of this call, so the scan hook must not keep them beyond its
  // return.
  progress.bump_due = [&] { return hooks_.now() - last_bump > std::chrono::seconds(2); };
  progress.report = [&](uint64_t done, uint64_t total) {
    const auto now = hooks_.now();
    // The gap must exceed 2 s: after a raise at 10.0 s, a report at 12.0 s is too early and one at
    // 12.1 s is due, which moves the next past 14.1 s.
    const bool due = now - last_bump > std::chrono::seconds(2);
    shared_->update([&](Status& s) {
      s.done = done;
      s.total = total;
      s.scanning = done < total;
      if (done > 0 && due) ++s.version;
    });
    if (due) last_bump = now;
  };
  ScanOutcome outcome;
  if (hooks_.scan) outcome = hooks_.scan(db_, folders, paths, shared_->art_dir(), progress);

  if (!outcome.notes.empty()) {
    shared_->update([&](Status& s) {
      // Skips notes already published as well as repeats within this outcome, keeping their order;
      // once the list is full the remaining notes are dropped.
      std::set<std::string> held(s.notes.begin(), s.notes.end());
      for (auto& note : outcome.notes) {
        if (s.notes.size() >= MAX_NOTES) break;
        if (held.insert(note).second) s.notes.push_back(note);
      }
    });
  }
  if (outcome.lists_changed) shared_->update([](Status& s) { ++s.lists; });
  // Covers tracks handled since the last raise during the scan. A scan that read and deleted
  // nothing leaves version alone here.
  if (outcome.read + outcome.deleted != 0) bump();
}

}  // namespace library
