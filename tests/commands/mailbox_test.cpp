// Newest-wins hand-over of binary frames to a lagging window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/app.h"

using commands::Bytes;
using commands::FrameMailbox;

TEST(FrameMailbox, LaggingConsumerGetsTheNewestFrame) {
  FrameMailbox box;
  EXPECT_TRUE(box.put(Bytes{{1}}));   // schedule a delivery
  EXPECT_FALSE(box.put(Bytes{{2}}));  // one is on its way already
  EXPECT_FALSE(box.put(Bytes{{3}}));
  auto f = box.take();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, std::vector<uint8_t>{3});
  EXPECT_FALSE(box.take());
  EXPECT_FALSE(box.done());  // nothing newer: no further delivery
  EXPECT_TRUE(box.put(Bytes{{4}}));
  ASSERT_TRUE(box.take());
  EXPECT_FALSE(box.put(Bytes{{5}}));  // arrives while the page still handles 4
  EXPECT_TRUE(box.done());            // so the consumer schedules again
  EXPECT_EQ(box.take()->data, std::vector<uint8_t>{5});
}

TEST(FrameMailbox, NoFrameIsStrandedUnderContention) {
  FrameMailbox box;
  std::atomic<int> scheduled{0};
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (uint8_t i = 1; i <= 200; ++i) {
      if (box.put(Bytes{{i}})) ++scheduled;
      std::this_thread::yield();
    }
    stop = true;
  });
  uint8_t last = 0;
  // The consumer runs deliveries while some are scheduled, as the main thread would.
  while (!stop || scheduled > 0) {
    if (scheduled == 0) {
      std::this_thread::yield();
      continue;
    }
    --scheduled;
    if (auto f = box.take()) {
      EXPECT_GT(f->data[0], last);  // frames only move forward
      last = f->data[0];
    }
    if (box.done()) ++scheduled;
  }
  producer.join();
  EXPECT_EQ(last, 200);  // the newest frame always arrives
}
