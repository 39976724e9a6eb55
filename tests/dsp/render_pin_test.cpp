// The block-wise render callback against the frame-by-frame form it replaced (kept here as
// the reference): over a script of hand-overs, fades, pauses, underruns, equalizer moves,
// a filling tap and odd buffer sizes, both give the same bits in the output, the tap and the
// meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/render.h"

using namespace audio::output;
namespace ring = audio::ring;

namespace {

// Sends a retired ring back through `returns`; if there is no room, the local takes it over and
// destroys it on the spot.
void give_back(Mix& mix, PlayerRing&& r) {
  if (!mix.returns.push(std::move(r))) PlayerRing dropped(std::move(r));
}

// The render callback as it was written frame by frame.
void reference_render(Mix& mix, Meters& meters, float* out, size_t samples, unsigned channels, int64_t latency_us) {
  if (channels == 0) return;
  // Empties the hand-over queue so that the newest ring wins; one that was still pending goes back
  // unplayed.
  while (auto h = mix.handoff.pop()) {
    if (mix.pending) give_back(mix, std::move(mix.pending->ring));
    mix.pending = std::move(*h);
  }
  meters.latency_us.store(latency_us > 0 ? static_cast<uint64_t>(latency_us) : 0);
  const float fade = meters.fade.load();
  float gain = meters.gain.load();
  float balance = meters.balance.load();
  // A gain that isn't finite means silence and such a balance means centre. A NaN fade needs no
  // check, because fmax picks the 0 and the level becomes 0.
  if (!std::isfinite(gain)) gain = 0;
  if (!std::isfinite(balance)) balance = 0;
  const float level = std::fmin(std::fmax(1.0f - fade, 0.0f), 1.0f) * gain;
  // Balance only ever lowers one side: -0.4 gives left min(1, 1.4) = 1 and right 0.6.
  const float left_factor = std::min(1.0f, 1.0f - balance);
  const float right_factor = std::min(1.0f, 1.0f + balance);
  const bool paused = meters.paused.load();
  uint64_t read = 0;
  bool underrun = false;
  const size_t frames = samples / channels;
  for (size_t f = 0; f < frames; ++f) {
    const bool low = std::max(mix.gain_left, mix.gain_right) < SILENT_GAIN;
    if (mix.pending) {
      // The old ring stays only while it is playing, holds a whole frame and is still audible.
      // This is decided for each frame, so the switch can fall in the middle of a buffer.
      const bool keep = mix.current && !paused && mix.current->size() >= 2 && !low;
      if (!keep) {
        if (mix.current) give_back(mix, std::move(*mix.current));
        mix.current = std::move(mix.pending->ring);
        const uint64_t generation = mix.pending->generation;
        mix.pending.reset();
        // Frames already read from the old ring in this callback must not count for the new one,
        // since `read` is added to the position at the end. The position is cleared before the
        // generation is published, so a thread that sees the new generation and then loads the
        // position can't get the old count.
        read = 0;
        meters.frames.store(0);
        meters.generation.store(generation);
      }
    }
    float frame[2] = {0, 0};
    // A pause goes on reading until both gains are low, so the fade-out has sound to fade; after
    // that the position stands still.
    if (mix.current && (!paused || !low)) {
      if (mix.current->size() >= 2) {
        mix.current->pop_slice(frame, 2);
        ++read;
      } else if (mix.current->producer_alive()) {
        underrun = true;
      }
    }
    float l = std::isfinite(frame[0]) ? frame[0] : 0.0f;
    float r = std::isfinite(frame[1]) ? frame[1] : 0.0f;
    // The countdown lives in the mix and runs on across callbacks, so equalizer updates stay
    // EQ_UPDATE_FRAMES apart whatever the buffer sizes.
    if (mix.eq_countdown == 0) {
      mix.eq.reset_if_not_finite();
      mix.eq.update(meters.eq());
      mix.eq_countdown = EQ_UPDATE_FRAMES;
    }
    --mix.eq_countdown;
    mix.eq.process(l, r);
    l = limit(l);
    r = limit(r);
    // Pushes both samples or neither, which keeps left and right aligned when the tap is full.
    if (mix.tap.room() >= 2) {
      const float pair[2] = {l, r};
      mix.tap.push_slice(pair, 2);
    }
    // A waiting ring also pulls the target to 0; that is what fades the old ring until it counts
    // as low and gives way.
    const float target = paused || mix.pending ? 0.0f : level;
    mix.gain_left += GAIN_SMOOTHING * (target * left_factor - mix.gain_left);
    mix.gain_right += GAIN_SMOOTHING * (target * right_factor - mix.gain_right);
    float* o = out + f * channels;
    std::fill(o, o + channels, 0.0f);
    if (channels == 1) {
      o[0] = (l * mix.gain_left + r * mix.gain_right) * 0.5f;
    } else {
      o[0] = l * mix.gain_left;
      o[1] = r * mix.gain_right;
    }
  }
  std::fill(out + frames * channels, out + samples, 0.0f);
  meters.frames.fetch_add(read);
  if (underrun) meters.underruns.fetch_add(1);
}

// One side of the comparison. The mix holds the ends the callback uses and this struct the
// opposite ones, so the two renderers share no state.
struct Side {
  explicit Side(uint32_t rate) {
    auto [htx, hrx] = ring::make<Handoff>(HANDOFF_CAPACITY);
    auto [rtx, rrx] = ring::make<PlayerRing>(RETURN_CAPACITY);
    auto [ttx, trx] = ring::make<float>(8000);
    handoff = std::move(htx);
    returns = std::move(rrx);
    tap = std::move(trx);
    mix.emplace(std::move(hrx), std::move(rtx), std::move(ttx), rate);
    meters.gain = 0.8f;
  }
  ring::Producer<Handoff> handoff;
  ring::Consumer<PlayerRing> returns;
  ring::Consumer<float> tap;
  std::optional<Mix> mix;
  Meters meters;
  std::vector<ring::Producer<float>> feeds;
  std::vector<float> heard;  // everything the tap got
};

// A ring of `frames` frames of a test signal (with a NaN and a huge value in it).
void hand(Side& s, uint64_t generation, size_t frames, float seed, bool keep_open) {
  auto [tx, rx] = ring::make<float>(frames * 2 + 64);
  for (size_t i = 0; i < frames; ++i) {
    float l = std::sin(seed + 0.031f * static_cast<float>(i)) * 0.9f;
    float r = std::cos(seed * 0.5f + 0.017f * static_cast<float>(i)) * 1.4f;
    if (i == 100) l = std::nanf("");
    if (i == 200) r = 1e30f;
    tx.push(l);
    tx.push(r);
  }
  s.handoff.push(Handoff{generation, std::move(rx)});
  // Otherwise the producer dies on return, and the ring running dry is its end rather than an
  // underrun.
  if (keep_open) s.feeds.push_back(std::move(tx));
}

}  // namespace

TEST(RenderBlocks, SameBitsAsFrameByFrame) {
  for (unsigned channels : {2u, 1u, 6u}) {
    SCOPED_TRACE(channels);
    Side a(48000), b(48000);
    std::mutex lock;
    auto both = [&](auto f) {
      f(a);
      f(b);
    };
    // Callback sizes: small, odd (a trailing partial frame), larger than one block.
    const size_t sizes[] = {64, 1000, 333, 4096, 7};
    audio::eq::Settings eq;
    for (int step = 0; step < 60; ++step) {
      // Ring 1 runs dry in step 3: 1397 of its 3000 frames are played before it, and step 3 asks
      // for 4096. Its producer is still open, so underruns are counted.
      if (step == 0) both([](Side& s) { hand(s, 1, 3000, 0.3f, true); });
      if (step == 6) {
        eq.on = true;
        eq.preamp = -2;
        eq.bands = {6, -5, 4, -3, 2, 3, -4, 5, 6, 4};
        both([&](Side& s) { s.meters.set_eq(eq); });
      }
      if (step == 10) both([](Side& s) { hand(s, 2, 20000, 1.1f, true); });  // fade over
      if (step == 14) both([](Side& s) { s.meters.balance = -0.4f; });
      if (step == 18) both([](Side& s) { s.meters.paused = true; });
      if (step == 24) both([](Side& s) { s.meters.paused = false; });
      if (step == 27) both([](Side& s) { s.meters.fade = 0.5f; });
      if (step == 30) {
        eq.on = false;
        both([&](Side& s) { s.meters.set_eq(eq); });
      }
      if (step == 33) both([](Side& s) { hand(s, 3, 500, 2.0f, false); });   // short, then dry
      if (step == 36) both([](Side& s) {  // two at once: only the newest plays
        hand(s, 4, 50, 2.5f, true);
        hand(s, 5, 800, 2.7f, true);
      });
      if (step == 40) both([](Side& s) { s.feeds.clear(); });  // producers gone
      if (step == 44) both([](Side& s) { s.meters.paused = true; hand(s, 6, 4000, 3.0f, true); });
      if (step == 48) both([](Side& s) { s.meters.paused = false; });
      // The tap is drained only now and then, so it fills up and drops frames.
      if (step % 9 == 0) both([](Side& s) {
        float buf[4096];
        size_t n;
        while ((n = s.tap.pop_slice(buf, 4096)) > 0) s.heard.insert(s.heard.end(), buf, buf + n);
      });

      // Each fifth step adds a loose sample: in stereo 7 * 2 + 1 = 15, which is 7 frames and one
      // sample that must come out as 0.
      const size_t samples = sizes[step % 5] * channels + (step % 5 == 4 ? 1 : 0);
      // The reference writes every sample, so a 7 left behind by render() shows up as a
      // difference.
      std::vector<float> oa(samples, 7.0f), ob(samples, 7.0f);
      reference_render(*a.mix, a.meters, oa.data(), samples, channels, 1234);
      render(lock, *b.mix, b.meters, ob.data(), samples, channels, 1234);
      // Compares bits, so even 0 and -0 count as different.
      ASSERT_EQ(std::memcmp(oa.data(), ob.data(), samples * sizeof(float)), 0) << "step " << step;
      ASSERT_EQ(a.meters.frames.load(), b.meters.frames.load()) << step;
      ASSERT_EQ(a.meters.generation.load(), b.meters.generation.load()) << step;
      ASSERT_EQ(a.meters.underruns.load(), b.meters.underruns.load()) << step;
      ASSERT_EQ(std::memcmp(&a.mix->gain_left, &b.mix->gain_left, sizeof(float)), 0) << step;
    }
    ASSERT_EQ(a.heard.size(), b.heard.size());
    EXPECT_EQ(std::memcmp(a.heard.data(), b.heard.data(), a.heard.size() * sizeof(float)), 0);
    EXPECT_GT(a.meters.underruns.load(), 0u);
  }
}
