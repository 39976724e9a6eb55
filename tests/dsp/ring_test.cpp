/*
 * Exercises the two ends that make returns: what the Producer takes comes out of the Consumer in
 * the same order, within the requested capacity. Pushes and pops do not wait; they report failure
 * or a short count, so a caller has to check the result and retry. The ends can be moved, even
 * through another ring or into a thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "audio/ring.h"

using audio::ring::Consumer;
using audio::ring::make;
using audio::ring::Producer;

TEST(Ring, HoldsExactlyItsCapacityAcrossWrapArounds) {
  auto [tx, rx] = make<float>(5);  // storage is rounded up to 8; the room is not
  EXPECT_EQ(tx.room(), 5u);
  float next = 0, expect = 0;
  // The first round pushes 5 values and each later one 3, so 62 pass through 8 slots and the
  // positions wrap several times.
  for (int round = 0; round < 20; ++round) {
    while (tx.push(next)) next += 1;
    EXPECT_EQ(rx.size(), 5u);
    EXPECT_EQ(tx.room(), 0u);
    for (int i = 0; i < 3; ++i) {
      float v = -1;
      ASSERT_TRUE(rx.pop(v));
      EXPECT_EQ(v, expect++);
    }
    EXPECT_EQ(tx.room(), 3u);
  }
}

TEST(Ring, SlicesStopAtFullAndEmpty) {
  auto [tx, rx] = make<float>(6);
  const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(tx.push_slice(in, 4), 4u);
  EXPECT_EQ(tx.push_slice(in + 4, 4), 2u);  // only two places left
  float out[8] = {};
  EXPECT_EQ(rx.pop_slice(out, 3), 3u);
  EXPECT_EQ(tx.push_slice(in + 6, 2), 2u);  // wraps
  EXPECT_EQ(rx.pop_slice(out + 3, 8), 5u);
  const float want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]);
  EXPECT_EQ(rx.pop_slice(out, 1), 0u);
}

TEST(Ring, CarriesMoveOnlyElementsAndFreesLeftovers) {
  auto alive = std::make_shared<int>(0);
  // An object counts as alive only while it holds both pointers. Moving empties them, so a
  // moved-from object is not counted down a second time.
  struct Tracked {
    std::shared_ptr<int> count;
    std::unique_ptr<int> value;
    Tracked() = default;
    Tracked(std::shared_ptr<int> c, int v) : count(std::move(c)), value(new int(v)) { ++*count; }
    Tracked(Tracked&&) = default;
    Tracked& operator=(Tracked&& o) {
      // The element being overwritten gives up its count here, before its pointers are replaced.
      if (count && value) --*count;
      count = std::move(o.count);
      value = std::move(o.value);
      return *this;
    }
    ~Tracked() {
      if (count && value) --*count;
    }
  };
  {
    auto [tx, rx] = make<Tracked>(4);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.push(Tracked(alive, i)));
    Tracked extra(alive, 99);
    EXPECT_FALSE(tx.push(std::move(extra)));
    ASSERT_TRUE(extra.value) << "a failed push must leave the value with the caller";
    EXPECT_EQ(*extra.value, 99);
    auto first = rx.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->value, 0);
    // Three elements in the ring, extra and first make 5: popping moves an element without
    // destroying it.
    EXPECT_EQ(*alive, 5);
  }
  EXPECT_EQ(*alive, 0) << "elements still in a dropped ring are destroyed";

  // A ring of ring ends, as the hand-off ring is.
  auto [outer_tx, outer_rx] = make<Consumer<float>>(2);
  auto [inner_tx, inner_rx] = make<float>(2);
  inner_tx.push(0.5f);
  ASSERT_TRUE(outer_tx.push(std::move(inner_rx)));
  auto got = outer_rx.pop();
  ASSERT_TRUE(got);
  float v = 0;
  ASSERT_TRUE(got->pop(v));
  EXPECT_EQ(v, 0.5f);
}

TEST(Ring, ConsumerSeesProducerGo) {
  auto [tx, rx] = make<float>(4);
  EXPECT_TRUE(rx.producer_alive());
  tx.push(1.0f);
  Producer<float> moved = std::move(tx);
  EXPECT_TRUE(rx.producer_alive()) << "moving the end keeps the producer";
  moved = Producer<float>();
  EXPECT_FALSE(rx.producer_alive());
  EXPECT_EQ(rx.size(), 1u) << "what was pushed before stays readable";
  // Ends made without a ring act as empty and producerless, or refuse the push.
  Consumer<float> none;
  EXPECT_FALSE(none.producer_alive());
  EXPECT_EQ(none.size(), 0u);
  Producer<float> nothing;
  EXPECT_FALSE(nothing.push(1.0f));
}

TEST(Ring, TwoThreadsKeepOrderAndLoseNothing) {
  constexpr uint32_t N = 2'000'000;
  auto [tx, rx] = make<uint32_t>(1000);
  // The thread owns the producer end, so it is destroyed with the closure and producer_alive turns
  // false once all is pushed.
  std::thread producer([tx = std::move(tx)]() mutable {
    uint32_t buf[37];
    uint32_t next = 0;
    while (next < N) {
      if (next % 3 == 0) {
        if (tx.push(next)) ++next;
      } else {
        uint32_t n = 0;
        while (n < 37 && next + n < N) buf[n] = next + n, ++n;
        // A nearly full ring may take only part of buf; advancing by the accepted count sends the
        // rest again next time.
        next += static_cast<uint32_t>(tx.push_slice(buf, n));
      }
    }
  });
  uint32_t expect = 0;
  bool ordered = true;
  uint32_t buf[53];
  while (expect < N) {
    size_t n = rx.pop_slice(buf, 53);
    for (size_t i = 0; i < n; ++i) ordered &= buf[i] == expect++;
    // Ends the loop if values were lost. The size is read after the producer is seen gone, when
    // nothing more can arrive, so values pushed since the empty pop are still collected.
    if (n == 0 && !rx.producer_alive() && rx.size() == 0) break;
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(expect, N);
}
