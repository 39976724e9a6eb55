// The asynchronous runtime: a fixed set of task workers for asynchronous commands and a
// growing pool for blocking work (network requests and other waits).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace commands {

class Runtime {
 public:
  // `workers` task threads (0: one per processor, at least 2); at most `max_blocking`
  // blocking threads, which end after a while without work.
  explicit Runtime(size_t workers = 0, size_t max_blocking = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the job on a task worker. Jobs must not wait on the network: hand such work
  // to `spawn_blocking`.
  void spawn(std::function<void()> job);
  // Runs the job on the pool for blocking work.
  void spawn_blocking(std::function<void()> job);

  // Whether the calling thread is a task worker / a thread of the blocking pool.
  static bool on_task_worker();
  static bool on_blocking_pool();

 private:
  struct Pool;
  std::shared_ptr<Pool> tasks_;
  std::shared_ptr<Pool> blocking_;
};

}  // namespace commands
