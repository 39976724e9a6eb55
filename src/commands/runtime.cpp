/*
 * Runs queued jobs on two sets of detached threads that share one Pool design. submit queues a job
 * and either wakes a waiting thread or starts one, up to the pool's limit, and loop takes jobs in
 * order until stop is called. One mutex per pool guards the queue and the counters.
 */
#include "commands/runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace commands {

namespace {
thread_local int thread_role = 0;  // 1: task worker, 2: blocking pool
}

// Threads hold the pool by shared pointer and are never joined: a pool outlives its
// Runtime until its last thread has seen `stopping`.
struct Runtime::Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  size_t threads = 0;
  size_t idle = 0;
  size_t max_threads = 0;
  bool lingering = false;  // blocking pool: threads end after a minute without work
  bool stopping = false;
  int role = 0;

  static void loop(std::shared_ptr<Pool> self) {
    thread_role = self->role;
    std::unique_lock lock(self->mutex);
    for (;;) {
      while (self->jobs.empty() && !self->stopping) {
        ++self->idle;
        bool woke = true;
        if (self->lingering)
          woke = self->wake.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return !self->jobs.empty() || self->stopping; });
        else
          self->wake.wait(lock);
        --self->idle;
        // The wait timed out with the queue still empty; the lock is held, so no job can slip in
        // before the thread count drops.
        if (!woke) {
          --self->threads;
          return;
        }
      }
      // Checked before taking a job, so jobs not yet started when the runtime ends are dropped.
      if (self->stopping) {
        --self->threads;
        return;
      }
      auto job = std::move(self->jobs.front());
      self->jobs.pop_front();
      lock.unlock();
      job();
      // Frees what the job captured while the lock is released, since a destructor that submits
      // work would need the same mutex.
      job = nullptr;
      lock.lock();
    }
  }

  static void submit(const std::shared_ptr<Pool>& self, std::function<void()> job) {
    std::unique_lock lock(self->mutex);
    self->jobs.push_back(std::move(job));
    // A woken thread counts as idle until it gets the lock, so idle is compared with the queue
    // length: with one idle thread, a second quick job starts another thread.
    if (self->idle >= self->jobs.size() || self->threads >= self->max_threads) {
      self->wake.notify_one();
      return;
    }
    ++self->threads;
    lock.unlock();
    std::thread(loop, self).detach();
  }

  void stop() {
    std::lock_guard lock(mutex);
    stopping = true;
    wake.notify_all();
  }
};

Runtime::Runtime(size_t workers, size_t max_blocking)
    : tasks_(std::make_shared<Pool>()), blocking_(std::make_shared<Pool>()) {
  if (workers == 0) workers = std::max<size_t>(2, std::thread::hardware_concurrency());
  tasks_->max_threads = workers;
  tasks_->role = 1;
  // With a limit of 0, submit would never start a thread.
  blocking_->max_threads = std::max<size_t>(1, max_blocking);
  blocking_->lingering = true;
  blocking_->role = 2;
}

Runtime::~Runtime() {
  tasks_->stop();
  blocking_->stop();
}

void Runtime::spawn(std::function<void()> job) { Pool::submit(tasks_, std::move(job)); }
void Runtime::spawn_blocking(std::function<void()> job) { Pool::submit(blocking_, std::move(job)); }
bool Runtime::on_task_worker() { return thread_role == 1; }
bool Runtime::on_blocking_pool() { return thread_role == 2; }

}  // namespace commands
