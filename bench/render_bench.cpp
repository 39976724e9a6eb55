// Cost of the render path per output frame: equalizer off (with steady and with gliding
// gains), ten active bands, and while a new ring takes over from a fading one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "audio/render.h"

using namespace audio::output;
namespace ring = audio::ring;

namespace {

constexpr size_t FRAMES = 512;

struct Rig {
  Rig() {
    auto [htx, hrx] = ring::make<Handoff>(HANDOFF_CAPACITY);
    auto [rtx, rrx] = ring::make<PlayerRing>(RETURN_CAPACITY);
    auto [ttx, trx] = ring::make<float>(96000);
    handoff = std::move(htx);
    returns = std::move(rrx);
    tap = std::move(trx);
    mix.emplace(std::move(hrx), std::move(rtx), std::move(ttx), 48000);
    meters.gain = 0.49f;
    out.resize(FRAMES * 2);
    block.resize(FRAMES * 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 97) / 97.0f - 0.5f;
  }
  // A player ring that the bench keeps filled.
  ring::Producer<float> feed(uint64_t generation) {
    auto [tx, rx] = ring::make<float>(FRAMES * 8);
    handoff.push(Handoff{generation, std::move(rx)});
    return std::move(tx);
  }
  void drain() {
    tap.pop_slice(scratch, sizeof scratch / sizeof scratch[0]);
    while (returns.pop()) {
    }
  }
  std::mutex lock;
  Meters meters;
  ring::Producer<Handoff> handoff;
  ring::Consumer<PlayerRing> returns;
  ring::Consumer<float> tap;
  std::optional<Mix> mix;
  std::vector<float> out, block;
  float scratch[FRAMES * 2];
};

template <class Prepare>
void run(benchmark::State& state, Rig& rig, Prepare prepare) {
  for (auto _ : state) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    render(rig.lock, *rig.mix, rig.meters, rig.out.data(), rig.out.size(), 2, 0);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rig.out.data());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    rig.drain();
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_RenderEqOff(benchmark::State& state) {
  Rig rig;
  auto tx = rig.feed(1);
  run(state, rig, [&] { tx.push_slice(rig.block.data(), rig.block.size()); });
}
BENCHMARK(BM_RenderEqOff)->UseManualTime();

// The volume changes before every buffer, so the gains glide through all of it.
void BM_RenderEqOffGliding(benchmark::State& state) {
  Rig rig;
  auto tx = rig.feed(1);
  bool up = false;
  run(state, rig, [&] {
    rig.meters.gain = (up = !up) ? 0.49f : 0.25f;
    tx.push_slice(rig.block.data(), rig.block.size());
  });
}
BENCHMARK(BM_RenderEqOffGliding)->UseManualTime();

void BM_RenderTenBands(benchmark::State& state) {
  Rig rig;
  audio::eq::Settings s;
  s.on = true;
  s.preamp = -3;
  s.bands = {6, -5, 4, -3, 2, 3, -4, 5, 6, 4};
  rig.meters.set_eq(s);
  auto tx = rig.feed(1);
  for (int i = 0; i < 40; ++i) {  // glide to the settings first
    tx.push_slice(rig.block.data(), rig.block.size());
    render(rig.lock, *rig.mix, rig.meters, rig.out.data(), rig.out.size(), 2, 0);
    rig.drain();
  }
  run(state, rig, [&] { tx.push_slice(rig.block.data(), rig.block.size()); });
}
BENCHMARK(BM_RenderTenBands)->UseManualTime();

// Every buffer renders a ring fading out while a new one waits: the gains are put back to
// full level and a fresh ring is handed over before each buffer.
void BM_RenderHandOver(benchmark::State& state) {
  Rig rig;
  auto old_tx = rig.feed(1);
  old_tx.push_slice(rig.block.data(), rig.block.size());
  render(rig.lock, *rig.mix, rig.meters, rig.out.data(), rig.out.size(), 2, 0);
  uint64_t generation = 2;
  ring::Producer<float> next_tx;
  run(state, rig, [&] {
    rig.mix->gain_left = rig.mix->gain_right = 0.49f;
    if (rig.mix->current) {
      // Keep the fading ring supplied so it never runs dry.
      auto [tx, rx] = ring::make<float>(FRAMES * 8);
      tx.push_slice(rig.block.data(), rig.block.size());
      rig.mix->current = std::move(rx);
      old_tx = std::move(tx);
    }
    next_tx = rig.feed(generation++);
  });
}
BENCHMARK(BM_RenderHandOver)->UseManualTime();

// Floors for the render path: what a stereo frame costs with nothing but the arithmetic.
// Twenty scalar biquads (ten bands, two channels), the preamp and the limiter per frame; and
// the frames moved through the limiter and the gains without biquads.
struct Floor {
  audio::eq::Biquad c[10];
  float s[10][4] = {};
  std::vector<float> in, out;
  Floor() : in(FRAMES * 2), out(FRAMES * 2) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 97) / 97.0f - 0.5f;
    const float gains[10] = {6, -5, 4, -3, 2, 3, -4, 5, 6, 4};
    for (size_t b = 0; b < 10; ++b) c[b] = audio::eq::peaking(audio::eq::FREQUENCIES[b], gains[b], 48000);
  }
};

void BM_FloorTenBands(benchmark::State& state) {
  Floor f;
  const float pre = 0.7f, gl = 0.49f, gr = 0.49f;
  for (auto _ : state) {
    for (size_t i = 0; i < FRAMES; ++i) {
      float l = f.in[2 * i] * pre, r = f.in[2 * i + 1] * pre;
      for (size_t b = 0; b < 10; ++b) {
        const auto& k = f.c[b];
        float* st = f.s[b];
        float y = k.b0 * l + st[0];
        st[0] = st[1] + k.b1 * l - k.a1 * y;
        st[1] = k.b2 * l - k.a2 * y;
        l = y;
        y = k.b0 * r + st[2];
        st[2] = st[3] + k.b1 * r - k.a1 * y;
        st[3] = k.b2 * r - k.a2 * y;
        r = y;
      }
      f.out[2 * i] = limit(l) * gl;
      f.out[2 * i + 1] = limit(r) * gr;
    }
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_FloorTenBands);

void BM_FloorEqOff(benchmark::State& state) {
  Floor f;
  float gl = 0, gr = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < FRAMES; ++i) {
      gl += GAIN_SMOOTHING * (0.49f - gl);
      gr += GAIN_SMOOTHING * (0.49f - gr);
      f.out[2 * i] = limit(f.in[2 * i]) * gl;
      f.out[2 * i + 1] = limit(f.in[2 * i + 1]) * gr;
    }
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_FloorEqOff);

// The same with gains that stand still: the limiter and one multiplication per sample.
void BM_FloorEqOffSteadyGains(benchmark::State& state) {
  Floor f;
  const float gl = 0.49f, gr = 0.49f;
  for (auto _ : state) {
    for (size_t i = 0; i < FRAMES; ++i) {
      f.out[2 * i] = limit(f.in[2 * i]) * gl;
      f.out[2 * i + 1] = limit(f.in[2 * i + 1]) * gr;
    }
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_FloorEqOffSteadyGains);

}  // namespace
