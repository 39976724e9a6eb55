// A small pool of worker threads with a bounded queue, for requests that must not each get
// a thread of their own: a request the pool cannot take is refused, never waited for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace util {

class BoundedPool {
 public:
  // At most `workers` threads, started as work arrives, and at most `queued` jobs waiting
  // beyond those running.
  BoundedPool(size_t workers, size_t queued);
  // Runs what is queued, then joins the workers.
  ~BoundedPool();
  BoundedPool(const BoundedPool&) = delete;
  BoundedPool& operator=(const BoundedPool&) = delete;

  // Queues the job; false (the job dropped) when `workers` jobs run and `queued` wait
  // already, or no worker thread exists and none can be started.
  bool submit(std::function<void()> job);

 private:
  void run();

  const size_t max_workers_;
  const size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  size_t idle_ = 0;                         // guarded by mutex_
  size_t running_ = 0;                      // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;        // guarded by mutex_
};

}  // namespace util
