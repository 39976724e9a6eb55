// Resampler throughput and filter construction time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "audio/resample.h"

using audio::resample::Resampler;

namespace {

std::vector<float> noise(size_t frames) {
  std::vector<float> s(frames * 2);
  uint32_t x = 12345;
  for (auto& v : s) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(x)) / 4294967296.0f;
  }
  return s;
}

// Input frames per second for one pair of rates, in blocks of 4,096 frames.
void BM_Resample(benchmark::State& state) {
  const auto in = static_cast<uint32_t>(state.range(0));
  const auto out_rate = static_cast<uint32_t>(state.range(1));
  const auto block = noise(4096);
  Resampler r(in, out_rate);
  std::vector<float> out;
  out.reserve(block.size() * 8);
  for (auto _ : state) {
    out.clear();
    r.push(block, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 4096);
  state.SetLabel("input frames");
}
BENCHMARK(BM_Resample)->Args({44100, 48000})->Args({48000, 44100})->Args({22050, 48000})->Args({96000, 48000});

// The largest table among rates up to 200 kHz into 48 kHz that is still accepted.
uint32_t largest_accepted_input() {
  uint32_t best = 0;
  uint64_t best_taps = 0;
  for (uint32_t in = 8000; in <= 200000; ++in) {
    if (!Resampler::supported(in, 48000) || in == 48000) continue;
    const uint64_t g = std::gcd(in, 48000u);
    const uint64_t h = static_cast<uint64_t>(std::ceil(32.0 * std::max(in / 48000.0, 1.0)));
    const uint64_t taps = 48000 / g * 2 * h;
    if (taps > best_taps) best_taps = taps, best = in;
  }
  return best;
}

void BM_BuildFilter(benchmark::State& state) {
  uint32_t in = static_cast<uint32_t>(state.range(0));
  uint32_t out = static_cast<uint32_t>(state.range(1));
  if (in == 0) in = largest_accepted_input(), out = 48000;
  size_t taps = 0;
  for (auto _ : state) {
    Resampler r(in, out);
    taps = r.taps().size();
    benchmark::DoNotOptimize(r.taps().data());
  }
  state.counters["taps"] = static_cast<double>(taps);
  state.counters["input_rate"] = in;
  state.counters["output_rate"] = out;
}
// {0, 0}: the largest accepted table; then the largest standard pair and a common one.
BENCHMARK(BM_BuildFilter)->Args({0, 0})->Args({768000, 11025})->Args({44100, 48000})->Unit(benchmark::kMillisecond);

}  // namespace
