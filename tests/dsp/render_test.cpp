#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "audio/render.h"

using namespace audio::output;
namespace ring = audio::ring;

// Counting allocator for the whole test program: while `counting` is set, every allocation
// and release on any thread is counted.
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p && counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr uint32_t RATE = 44100;

// An output without a device: the rings of a real one and a buffer to render into.
struct Rig {
  Rig(unsigned ch = 2, uint32_t rate = RATE) : channels(ch) {
    auto [htx, hrx] = ring::make<Handoff>(HANDOFF_CAPACITY);
    auto [rtx, rrx] = ring::make<PlayerRing>(RETURN_CAPACITY);
    auto [ttx, trx] = ring::make<float>(96000);
    handoff = std::move(htx);
    returns = std::move(rrx);
    tap = std::move(trx);
    mix.emplace(std::move(hrx), std::move(rtx), std::move(ttx), rate);
    meters.gain = 1.0f;
  }

  // Hands over a ring holding `frames` frames of (l, r); keeps its producer alive unless
  // `close` is set.
  void hand(uint64_t generation, size_t frames, float l, float r, bool close = true) {
    auto [tx, rx] = ring::make<float>(frames * 2 + 2);
    for (size_t i = 0; i < frames; ++i) {
      tx.push(l);
      tx.push(r);
    }
    if (!close) producers.push_back(std::move(tx));
    ASSERT_TRUE(handoff.push(Handoff{generation, std::move(rx)}));
  }

  // One callback of `frames` frames; returns the buffer.
  const std::vector<float>& run(size_t frames, int64_t latency = -1) {
    out.assign(frames * channels, -7.0f);
    render(lock, *mix, meters, out.data(), out.size(), channels, latency);
    return out;
  }

  // Runs frame by frame, collecting channel `ch` of each frame.
  std::vector<float> trace(size_t frames, unsigned ch = 0) {
    std::vector<float> t;
    for (size_t i = 0; i < frames; ++i) t.push_back(run(1)[ch]);
    return t;
  }

  // Gains at their resting value, as after a long fade-in.
  void settle(float gain_left = 1, float gain_right = 1) {
    mix->gain_left = gain_left;
    mix->gain_right = gain_right;
  }

  unsigned channels;
  std::mutex lock;
  Meters meters;
  ring::Producer<Handoff> handoff;
  ring::Consumer<PlayerRing> returns;
  ring::Consumer<float> tap;
  std::optional<Mix> mix;
  std::vector<ring::Producer<float>> producers;
  std::vector<float> out;
};

// The value a ring plays first (each test ring is constant), to tell rings apart.
float first_value(PlayerRing& r) {
  float v[2];
  return r.pop_slice(v, 2) == 2 ? v[0] : NAN;
}

}  // namespace

TEST(Render, LimiterCurve) {
  struct Case {
    float in, out, tolerance;
  } cases[] = {
      {0.95f, 0.9462f, 1e-4f}, {1.2f, 0.9995f, 1e-4f},  {2.0f, 1.0f, 0},     {0.9f, 0.9f, 0},
      {-0.95f, -0.9462f, 1e-4f}, {0.5f, 0.5f, 0},       {1e30f, 1.0f, 0},    {-INFINITY, -1.0f, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(limit(c.in), c.out, c.tolerance) << c.in;
  EXPECT_TRUE(std::isnan(limit(NAN)));
}

TEST(Render, FirstSoundFadesIn) {
  Rig rig;
  rig.hand(1, 4000, 0.5f, 0.5f);
  auto t = rig.trace(3000);
  EXPECT_EQ(t[0], 0.5f * 0.004f) << "gains start at 0";
  size_t reach = 0;
  while (reach < t.size() && t[reach] < 0.99f * 0.5f) ++reach;
  EXPECT_NEAR(static_cast<double>(reach), 1150, 10);
  EXPECT_EQ(rig.meters.generation, 1u);
  EXPECT_EQ(rig.meters.frames, 3000u);
}

TEST(Render, LatencyIsStoredOrZero) {
  Rig rig;
  rig.run(8, 2500);
  EXPECT_EQ(rig.meters.latency_us, 2500u);
  rig.run(8, -40);
  EXPECT_EQ(rig.meters.latency_us, 0u);
}

TEST(Render, ThreeHandOversInOneBufferPlayOnlyTheLast) {
  Rig rig;
  rig.hand(1, 100, 0.1f, 0.1f);
  rig.hand(2, 100, 0.2f, 0.2f);
  rig.hand(3, 100, 0.3f, 0.3f);
  rig.settle();
  const auto& out = rig.run(50);
  EXPECT_FLOAT_EQ(out[0], 0.3f);
  EXPECT_EQ(rig.meters.generation, 3u);
  EXPECT_EQ(rig.meters.frames, 50u);
  ASSERT_EQ(rig.returns.size(), 2u) << "the two others wait in the return ring";
  auto a = rig.returns.pop(), b = rig.returns.pop();
  EXPECT_EQ(first_value(*a), 0.1f);
  EXPECT_EQ(first_value(*b), 0.2f);
}

TEST(Render, OldRingFadesOutBeforeTheNewOneTakesOver) {
  Rig rig;
  rig.hand(1, 10000, 0.5f, 0.5f);
  rig.settle();
  rig.run(100);
  rig.hand(2, 10000, 0.25f, 0.25f);
  auto t = rig.trace(3000);
  // The old ring plays on while its gain falls below 0.003, then the new ring fades in:
  // the quietest frame is the switch.
  const size_t sw = static_cast<size_t>(std::min_element(t.begin(), t.end()) - t.begin());
  EXPECT_NEAR(static_cast<double>(sw), 1450, 20);
  EXPECT_NEAR(t[sw - 1], 0.5f * SILENT_GAIN, 1e-5);
  EXPECT_EQ(rig.meters.generation, 2u);
  EXPECT_GT(t.back(), 0.2f);
  EXPECT_LT(t.back(), 0.25f);
  EXPECT_EQ(rig.returns.size(), 1u);
}

TEST(Render, DryRingGivesWayAtOnce) {
  Rig rig;
  rig.hand(1, 10, 0.5f, 0.5f);
  rig.settle();
  rig.run(10);
  rig.hand(2, 100, 0.25f, 0.25f);
  const auto& out = rig.run(1);
  EXPECT_EQ(rig.meters.generation, 2u) << "an empty fading ring is not waited for";
  EXPECT_NEAR(out[0], 0.25f, 1e-6);
}

TEST(Render, UnderrunsCountOncePerCallbackWhileTheProducerLives) {
  Rig rig;
  rig.hand(1, 10, 0.5f, 0.5f, /*close=*/false);
  rig.run(512);
  EXPECT_EQ(rig.meters.underruns, 1u);
  rig.run(512);
  rig.run(64);
  EXPECT_EQ(rig.meters.underruns, 3u);
  EXPECT_EQ(rig.meters.frames, 10u);
  rig.producers.clear();  // the player is gone: an empty ring is just the end
  rig.run(512);
  EXPECT_EQ(rig.meters.underruns, 3u);

  Rig closed;
  closed.hand(1, 10, 0.5f, 0.5f);
  closed.run(512);
  EXPECT_EQ(closed.meters.underruns, 0u);
}

TEST(Render, PauseFadesOutStopsReadingAndResumesWhereItStood) {
  Rig rig;
  rig.hand(1, 20000, 0.5f, 0.5f);
  rig.settle();
  rig.run(100);
  rig.meters.paused = true;
  rig.run(3000);
  const uint64_t stood = rig.meters.frames;
  EXPECT_LT(stood, 100u + 1500u) << "reading stops once faded out";
  EXPECT_EQ(rig.run(256)[0], 0.0f);
  EXPECT_EQ(rig.meters.frames, stood);

  // A ring handed over while paused takes over at once.
  rig.hand(2, 20000, 0.25f, 0.25f);
  rig.run(1);
  EXPECT_EQ(rig.meters.generation, 2u);
  EXPECT_EQ(rig.meters.frames, 0u) << "faded out: nothing is read while paused";

  rig.meters.paused = false;
  auto t = rig.trace(2000);
  EXPECT_EQ(rig.meters.frames, 2000u);
  EXPECT_GT(t.back(), 0.24f);
}

TEST(Render, MonoBalanceAndMultiChannelWriting) {
  {
    Rig mono(1);
    mono.hand(1, 10, 0.5f, 0.1f);
    mono.settle();
    EXPECT_FLOAT_EQ(mono.run(1)[0], 0.3f);
  }
  {
    Rig six(6);
    six.hand(1, 10, 0.5f, 0.1f);
    six.settle();
    const auto& out = six.run(2);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.1f);
    for (int i : {2, 3, 4, 5, 8, 9, 10, 11}) EXPECT_EQ(out[i], 0.0f) << i;
  }
  struct Case {
    float balance, left, right;
  } cases[] = {{-1, 0.5f, 0}, {0.5f, 0.25f, 0.5f}, {0, 0.5f, 0.5f}};
  for (const auto& c : cases) {
    Rig rig;
    rig.hand(1, 5000, 0.5f, 0.5f);
    rig.settle();
    rig.meters.balance = c.balance;
    const auto& out = rig.run(4000);
    EXPECT_NEAR(out[2 * 3999], c.left, 1e-3) << c.balance;
    EXPECT_NEAR(out[2 * 3999 + 1], c.right, 1e-3) << c.balance;
  }
}

TEST(Render, FadeSilencesWhilePositionsAdvance) {
  for (float fade : {1.0f, 1.5f, NAN}) {
    Rig rig;
    rig.hand(1, 10000, 0.5f, 0.5f);
    rig.settle();
    rig.meters.fade = fade;
    const auto& out = rig.run(5000);
    EXPECT_LT(std::fabs(out[2 * 4999]), 1e-6) << fade;
    EXPECT_EQ(rig.meters.frames, 5000u) << fade;
  }
}

// Quiet is reported, with the change count the callback saw, only once nothing has been
// read for QUIET_FRAMES frames and nothing can be read until the control thread changes
// something; silence that still moves the position (fade, volume 0) or a ring waiting
// for its player is never quiet.
TEST(Render, ReportsQuietOnlyWhenNothingMoreCanPlayUntilTheNextChange) {
  enum Setup { Paused, EmptyRingWithoutPlayer, NoRing, DryRingWithPlayer, FadedByTimers, VolumeZero };
  const struct {
    const char* name;
    Setup setup;
    bool quiet;
  } cases[] = {{"paused", Paused, true},
               {"empty ring, player gone", EmptyRingWithoutPlayer, true},
               {"no ring yet", NoRing, true},
               {"dry ring, player running", DryRingWithPlayer, false},
               {"faded by the timers", FadedByTimers, false},
               {"volume 0", VolumeZero, false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.meters.changes = 1;
    switch (c.setup) {
      case Paused: rig.hand(1, 40000, 0.5f, 0.5f, false), rig.meters.paused = true; break;
      case EmptyRingWithoutPlayer: rig.hand(1, 0, 0, 0); break;
      case NoRing: break;
      case DryRingWithPlayer: rig.hand(1, 0, 0, 0, false); break;
      case FadedByTimers: rig.hand(1, 40000, 0.5f, 0.5f), rig.meters.fade = 1; break;
      case VolumeZero: rig.hand(1, 40000, 0.5f, 0.5f), rig.meters.gain = 0; break;
    }
    rig.settle();
    // Silent from the start, or once the pause has faded out (from full level to below
    // 0.003 in 1,449 frames: the callbacks from frame 1,536 on read nothing).
    const size_t silent_from = c.setup == Paused ? 1536 : 0;
    size_t f = 0;
    for (; f + 256 < silent_from + QUIET_FRAMES; f += 256) rig.run(256);
    EXPECT_EQ(rig.meters.quiet, 0u) << c.name << " after " << f;
    rig.run(256);
    EXPECT_EQ(rig.meters.quiet, c.quiet ? 1u : 0u) << c.name;
  }

  // Every change starts the count again: a resume plays at once, a hand-over is quiet
  // again only QUIET_FRAMES after its ring ran dry.
  Rig rig;
  const auto run_frames = [&rig](size_t n) {
    for (; n > 0; n -= std::min<size_t>(n, 512)) rig.run(std::min<size_t>(n, 512));
  };
  rig.meters.changes = 1;
  rig.hand(1, 40000, 0.5f, 0.5f);
  rig.settle();
  rig.meters.paused = true;
  run_frames(1536 + QUIET_FRAMES + 512);
  ASSERT_EQ(rig.meters.quiet, 1u);
  const uint64_t stood = rig.meters.frames;
  rig.meters.paused = false;
  rig.meters.changes = 2;
  rig.run(512);
  EXPECT_EQ(rig.meters.quiet, 0u);
  EXPECT_EQ(rig.meters.frames, stood + 512);
  rig.hand(2, 1000, 0.25f, 0.25f);
  rig.meters.changes = 3;
  // Silent from a callback between frames 1,344 and 3,392 of the new ring on.
  run_frames(QUIET_FRAMES + 1344);
  EXPECT_EQ(rig.meters.quiet, 0u) << "the old ring's fade and the new ring's 1,000 frames";
  run_frames(2048);
  EXPECT_EQ(rig.meters.quiet, 3u);
}

TEST(Render, TapGetsTheSignalBeforeVolume) {
  Rig rig;
  rig.hand(1, 100, 1.2f, -0.5f);
  rig.meters.gain = 0.25f;
  rig.settle(0.25f, 0.25f);
  const auto& out = rig.run(10);
  ASSERT_EQ(rig.tap.size(), 20u);
  float t[2];
  rig.tap.pop_slice(t, 2);
  EXPECT_FLOAT_EQ(t[0], limit(1.2f));
  EXPECT_FLOAT_EQ(t[1], -0.5f);
  EXPECT_FLOAT_EQ(out[0], limit(1.2f) * 0.25f);
}

TEST(Render, EqualizerUpdatesEveryThirtyTwoFrames) {
  Rig rig;
  audio::eq::Settings s;
  s.on = true;
  s.bands[0] = 8;
  rig.meters.set_eq(s);
  rig.run(1);
  EXPECT_EQ(rig.mix->eq.gain(0), 0.25f) << "the first frame updates";
  rig.run(31);
  EXPECT_EQ(rig.mix->eq.gain(0), 0.25f);
  rig.run(1);
  EXPECT_EQ(rig.mix->eq.gain(0), 0.5f);
  rig.run(32 * 40);
  EXPECT_EQ(rig.mix->eq.gain(0), 8.0f);

  // Meters keep only safe values.
  s.preamp = NAN;
  s.bands[1] = 40;
  rig.meters.set_eq(s);
  EXPECT_EQ(rig.meters.preamp, 0.0f);
  EXPECT_EQ(rig.meters.bands[1], 12.0f);
}

TEST(Render, BadSamplesNeverPoisonTheFilters) {
  Rig rig;
  audio::eq::Settings s;
  s.on = true;
  s.preamp = 12;
  s.bands.fill(12);
  rig.meters.set_eq(s);
  rig.run(32 * 50);  // glide to +12 everywhere
  rig.settle();

  auto [tx, rx] = ring::make<float>(4096);
  const float bad[] = {NAN, 0.1f, INFINITY, -INFINITY, 3e38f, -3e38f, 3e38f, 3e38f};
  tx.push_slice(bad, 8);
  for (int i = 0; i < 1000; ++i) tx.push(0.01f);
  ASSERT_TRUE(rig.handoff.push(Handoff{7, std::move(rx)}));
  const auto& out = rig.run(500);
  EXPECT_EQ(out[0], 0.0f) << "a NaN sample is silence";
  // After the next equalizer update at the latest, every sample is sound again.
  for (size_t f = 40; f < 500; ++f) ASSERT_TRUE(std::isfinite(out[2 * f]) && std::isfinite(out[2 * f + 1])) << f;
}

TEST(Render, BusyLockGivesSilence) {
  Rig rig;
  rig.hand(1, 100, 0.5f, 0.5f);
  rig.settle();
  rig.lock.lock();
  const auto& out = rig.run(32);
  rig.lock.unlock();
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(rig.meters.frames, 0u);
  EXPECT_EQ(rig.handoff.room(), HANDOFF_CAPACITY - 1) << "nothing was taken";
}

TEST(Render, NeverAllocates) {
  Rig rig;
  audio::eq::Settings s;
  s.on = true;
  s.preamp = -3;
  s.bands = {8, -7, 5, 2, 0, 3, -4, 6, 6, 12};
  rig.meters.set_eq(s);
  for (int i = 0; i < 5; ++i) rig.hand(i + 1, 3000, 0.4f, -0.6f, /*close=*/i % 2 == 0);
  std::vector<float> buf(1024 * 2);
  // Rings waiting to be handed over mid-run, made before counting starts.
  std::vector<Handoff> later;
  for (int i = 0; i < 3; ++i) {
    auto [tx, rx] = ring::make<float>(4000);
    for (int k = 0; k < 1000; ++k) tx.push(0.3f), tx.push(0.9f);
    later.push_back(Handoff{100u + i, std::move(rx)});
  }
  long total = 0;
  for (int cb = 0; cb < 60; ++cb) {
    if (cb % 20 == 5) rig.handoff.push(std::move(later[cb / 20]));
    if (cb == 30) rig.meters.paused = true;
    if (cb == 40) rig.meters.paused = false;
    if (cb == 45) rig.meters.balance = 0.5f;
    allocations = 0;
    counting = true;
    render(rig.lock, *rig.mix, rig.meters, buf.data(), buf.size(), 2, 1000);
    counting = false;
    total += allocations;
    rig.tap.pop_slice(buf.data(), buf.size());  // drain the tap as the tap thread would
  }
  EXPECT_EQ(total, 0);

  // The counter itself works.
  allocations = 0;
  counting = true;
  std::vector<float> probe(static_cast<size_t>(std::rand() % 7 + 100));
  probe[0] = 1;
  counting = false;
  EXPECT_EQ(allocations, 1);
  EXPECT_EQ(probe[0], 1.0f);
  EXPECT_GE(rig.meters.generation, 102u);
  EXPECT_GT(rig.returns.size(), 0u);
}
