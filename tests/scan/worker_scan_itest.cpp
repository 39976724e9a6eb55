// The real scan inside the library worker: progress publications during a long scan.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "library/library.h"
#include "library/worker.h"
#include "support/support.h"

namespace fs = std::filesystem;
using library::Job;
using library::Library;
using library::Status;
using namespace std::chrono_literals;

// A scan of thousands of new files that lasts more than 2 s on the worker's clock raises
// `version` while it is still scanning, and once more at its end; progress is published
// at multiples of 20 files only.
TEST(WorkerScan, LongScanRaisesVersionAsItGoes) {
  testsupport::TempDir dir;
  const fs::path music = dir / "Music";
  for (int i = 0; i < 2000; ++i) testsupport::write_file(music / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + ".mp3"), "");
  std::mutex mutex;
  std::vector<Status> seen;
  auto hooks = library::default_hooks();
  auto ms = std::make_shared<std::atomic<int64_t>>(0);
  hooks.now = [ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->fetch_add(300))); };
  auto lib = Library::start(dir / "data", [&](const Status& s) {
    std::lock_guard lock(mutex);
    seen.push_back(s);
  }, hooks);
  lib->send(Job{Job::Add{{music}}});
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (lib->tracks().size() < 2000 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  while (lib->status().scanning && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  lib.reset();  // the worker ends after its jobs

  ASSERT_EQ(seen.empty(), false);
  uint64_t before = 0, during = 0;
  bool scanned = false;
  for (const auto& s : seen) {
    if (s.total == 2000 && s.done == 0) before = s.version;
    if (s.total == 2000 && s.scanning) {
      scanned = true;
      EXPECT_EQ(s.done % 20, 0u) << s.done;
      during = std::max(during, s.version);
    }
  }
  ASSERT_TRUE(scanned);
  EXPECT_GT(during, before);
  EXPECT_GT(seen.back().version, during);  // the last report may raise it too, then the bump
  EXPECT_EQ(seen.back().done, 2000u);
  EXPECT_FALSE(seen.back().scanning);
}
