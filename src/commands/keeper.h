// The queue keeper: restores the saved queue and the playback preferences into the engine
// at start, then saves the queue whenever it has stayed unchanged for more than a second,
// and once more on every request to exit.
//
// The queue is stored as the library's saved-queue list, the current position as the
// setting "queueIndex". Nothing is saved before the restore has landed, nor at all after
// a failed load, so a quit during start-up can never overwrite the saved queue with an
// empty one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/app.h"

namespace commands {

// The queue version and current entry id of the last successful save; absent until the
// restore has landed. Touched only by `keep_queue` and `save_queue`, under `mutex`.
struct QueueSaved {
  std::mutex mutex;
  std::optional<std::pair<uint64_t, uint64_t>> saved;  // guarded by mutex
};
extern QueueSaved QUEUE_SAVED;

// How the keeper tells time and waits. Empty members are the steady clock and real
// sleeping. `sleep` answers false to end the keeper (tests stop it so; the program never
// does).
struct KeeperTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// The keeper thread's body. Reaches the managed engine, settings and library through the
// application. Restores ("playlist not restored: {}" on the error stream and return when
// the saved queue cannot be loaded), waits for the restore to land, then watches every
// 500 ms and calls `save_queue` once the queue's version and current entry have held
// still for more than 1 s. Never returns otherwise.
void keep_queue(std::shared_ptr<App> app, KeeperTiming timing = {});

// Writes what changed since the last save: the whole list when the queue's version moved
// ("playlist not saved: {}" on the error stream and nothing marked saved when that fails),
// and "queueIndex" (the current entry's position, null when none) whenever the version or
// the current entry moved. Does nothing before the restore has landed. Any thread; calls
// are serialised by QUEUE_SAVED's lock. A list write that fails because the library
// stayed busy past its time-out is tried again up to `busy_retries` times (the exit save
// uses one).
void save_queue(App& app, int busy_retries = 0);

// Starts the keeper thread (detached; ends the process when it cannot be started) and has
// every request to exit, the main window's closing included, call `save_queue`.
void start_queue_keeper(const std::shared_ptr<App>& app, KeeperTiming timing = {});

}  // namespace commands
