#include "util/bounded_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

// Holds the jobs that wait on it until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool reached(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

}  // namespace

TEST(BoundedPool, RefusesWhatItCannotTakeAndRunsEverythingItTook) {
  Gate gate;
  std::atomic<int> ran{0};
  {
    util::BoundedPool pool(2, 1);
    // A failed assertion still opens the gate before the pool joins its workers.
    struct Opener {
      Gate& gate;
      ~Opener() { gate.release(); }
    } opener{gate};
    // Two workers busy, one job waiting: the fourth is refused at once.
    EXPECT_TRUE(pool.submit([&] { gate.wait(); ++ran; }));
    EXPECT_TRUE(pool.submit([&] { gate.wait(); ++ran; }));
    ASSERT_TRUE(gate.reached(2));
    EXPECT_TRUE(pool.submit([&] { ++ran; }));
    EXPECT_FALSE(pool.submit([&] { ran += 100; }));
    gate.release();
    // Once the queue drained, the pool takes work again.
    std::promise<void> later;
    auto done = later.get_future();
    for (int tries = 0; !pool.submit([&] { ++ran; later.set_value(); }); ++tries) {
      ASSERT_LT(tries, 3000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(ran, 4);
}

TEST(BoundedPool, APoolWithoutWorkersRefusesEverything) {
  util::BoundedPool pool(0, 8);
  EXPECT_FALSE(pool.submit([] {}));
}
