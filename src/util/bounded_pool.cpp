#include "util/bounded_pool.h"

#include <system_error>

namespace util {

BoundedPool::BoundedPool(size_t workers, size_t queued) : max_workers_(workers), max_queued_(queued) {}

BoundedPool::~BoundedPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

bool BoundedPool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  // Jobs taken count until they have run: `workers` running and `queued` waiting.
  if (stopping_ || jobs_.size() + running_ >= max_workers_ + max_queued_) return false;
  // A new worker when none is idle for the jobs already waiting and the cap allows.
  if (idle_ <= jobs_.size() && threads_.size() < max_workers_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // No thread now: the job may still wait for a worker that exists.
    }
  }
  if (threads_.empty()) return false;
  jobs_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
  return true;
}

void BoundedPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --running_;
  }
}

}  // namespace util
