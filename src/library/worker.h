// The library worker: one thread that owns the library's long-lived read-write
// connection, runs the jobs one at a time in the order they were sent, keeps the folder
// watcher in step with the library folders and publishes the status after every change.
//
// The folder scan and the folder watcher plug in through `WorkerHooks`: `scan` is what
// `Worker::sync` runs over the paths of an Add, Rescan or Changed job, `watch` is what
// `Worker::folders_changed` starts over the folder list. `default_hooks()` (worker.cpp)
// wires in the program's scanner (library/scanner.h) and watcher (library/watcher.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/library.h"

namespace library {

// What a scan hands back to the worker.
struct ScanOutcome {
  std::vector<std::string> notes;
  uint64_t read = 0;     // files handed to the tag readers
  uint64_t deleted = 0;  // tracks removed from the database
  bool lists_changed = false;  // the found playlist files were rewritten
};

// The progress report a scan calls with the files read so far and the files it has to
// read. `bump_due` tells whether the next report would raise `version` (more than 2 s
// since the last raise); `now` is the worker's clock and `began` the moment the sync
// began, which the scan's own throttling of reports measures from.
struct ScanProgress {
  std::function<void(uint64_t done, uint64_t total)> report;
  std::function<bool()> bump_due;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::steady_clock::time_point began;
  void operator()(uint64_t done, uint64_t total) const { report(done, total); }
};

// A running folder watcher; dropping it stops watching.
struct Watch {
  virtual ~Watch() = default;
};

struct WorkerHooks {
  // (worker's connection, library folders, paths to scan, art folder, progress) → outcome.
  // Throws db::Error (or another std::exception) with the job's error text.
  std::function<ScanOutcome(db::Db&, const std::vector<std::string>& folders,
                            const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& art, const ScanProgress&)>
      scan;
  // (library folders, job sender) → a running watcher, or none when it cannot be made
  // (the watcher reports why on the standard error stream).
  std::function<std::unique_ptr<Watch>(const std::vector<std::string>& folders, JobSender jobs)>
      watch;
  // The monotonic clock behind the 2 s rule for raising `version` during a scan.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The program's hooks (see the header comment).
WorkerHooks default_hooks();

// Lives on the worker thread only.
class Worker {
 public:
  Worker(db::Db db, JobSender jobs, std::shared_ptr<Shared> shared, WorkerHooks hooks);

  // Thread body: creates the art folder, opens the database and runs the job loop (whose
  // first job, queued by Library::start, is a full rescan) until the channel ends.
  // Start-up failures go into the status.
  static void main(Channel<Job>::Receiver jobs_in, JobSender jobs, std::shared_ptr<Shared> shared,
                   WorkerHooks hooks);

  // Runs one job; throws its error text.
  void handle(const Job& job);

 private:
  void add(const std::vector<std::filesystem::path>& paths);
  void remove(const std::filesystem::path& path);
  void rescan();
  void folders_changed();
  void bump();
  void sync(const std::vector<std::filesystem::path>& paths);

  db::Db db_;
  JobSender jobs_;
  std::shared_ptr<Shared> shared_;
  WorkerHooks hooks_;
  std::unique_ptr<Watch> watcher_;
  std::chrono::steady_clock::time_point last_bump_;
};

}  // namespace library
