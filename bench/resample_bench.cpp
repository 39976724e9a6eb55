// Resampler throughput and filter construction time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "audio/resample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using audio::resample::Resampler;

namespace {

// Interleaved stereo noise from a fixed seed, so every run filters the same samples. The generator
// wraps modulo 2^32; read as a signed number and divided by 2^32, each value lies between -0.5 and
// 0.5.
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
  // Room for eight times the input is set aside before timing, far above the largest ratio used
  // here (22050 to 48000, about 2.2). `clear` keeps that room, so the list does not have to grow
  // inside the loop.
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

// Cost per output frame of the resampler against a floor: the same output frames made as two
// plain 2H-tap dot products over separate left and right arrays, four SSE2 partial sums each,
// with nothing else (no history, no output list).
void BM_ResamplePerOutputFrame(benchmark::State& state) {
  const auto in = static_cast<uint32_t>(state.range(0));
  const auto block = noise(4096);
  Resampler r(in, 48000);
  std::vector<float> out;
  out.reserve(block.size() * 8);
  uint64_t frames = 0;
  for (auto _ : state) {
    out.clear();
    r.push(block, out);
    // Counted from what came out rather than computed, since a block need not give a whole number
    // of frames: 4,096 frames at 44100 Hz come to about 4,458.2 at 48000 Hz. Two floats make one
    // stereo frame.
    frames += out.size() / 2;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetLabel("output frames");
}
BENCHMARK(BM_ResamplePerOutputFrame)->Arg(44100)->Arg(48000 * 2)->Arg(22050)->Arg(32000);

#if defined(__SSE2__)
// Sums 16 products a round in four independent registers, so one addition need not wait for the
// one before it. The second loop takes groups of four and the last one the remaining 0 to 3, so
// any `n` works, 0 included. The loads are unaligned because `t` and `x` may start at any float.
float dot_sse2(const float* t, const float* x, size_t n) {
  __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps(), d = _mm_setzero_ps();
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(t + j), _mm_loadu_ps(x + j)));
    b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(t + j + 4), _mm_loadu_ps(x + j + 4)));
    c = _mm_add_ps(c, _mm_mul_ps(_mm_loadu_ps(t + j + 8), _mm_loadu_ps(x + j + 8)));
    d = _mm_add_ps(d, _mm_mul_ps(_mm_loadu_ps(t + j + 12), _mm_loadu_ps(x + j + 12)));
  }
  for (; j + 4 <= n; j += 4) a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(t + j), _mm_loadu_ps(x + j)));
  alignas(16) float lane[4];
  _mm_store_ps(lane, _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d)));
  float s = lane[0] + lane[1] + lane[2] + lane[3];
  for (; j < n; ++j) s += t[j] * x[j];
  return s;
}

// Output frame `i` lies at L * i / M input frames: the remainder picks a row of `width` taps, the
// quotient the first input sample. With M = 160 and L = 147, frame 2 is at 294 / 160, so row 134
// from sample 1.
void BM_DotProductFloor(benchmark::State& state) {
  const auto in = static_cast<uint32_t>(state.range(0));
  Resampler shape(in, 48000);
  const size_t M = shape.phases(), L = shape.step(), width = 2 * shape.half_taps();
  const auto& taps = shape.taps();
  // The extra `width` frames keep the last dot product inside the arrays: `pos` stays below 4,096,
  // and each product reads `width` samples from there.
  const auto block = noise(4096 + width);
  std::vector<float> left(block.size() / 2), right(block.size() / 2);
  for (size_t i = 0; i < left.size(); ++i) left[i] = block[2 * i], right[i] = block[2 * i + 1];
  const size_t frames = 4096 * M / L;
  uint64_t made = 0;
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < frames; ++i) {
      const uint64_t at = L * i;
      const float* t = taps.data() + (at % M) * width;
      const size_t pos = static_cast<size_t>(at / M);
      sum += dot_sse2(t, left.data() + pos, width) + dot_sse2(t, right.data() + pos, width);
    }
    made += frames;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(made));
  state.SetLabel("output frames");
}
// The same rates as BM_ResamplePerOutputFrame, and items are output frames in both, so the figures
// can be set against each other pair by pair.
BENCHMARK(BM_DotProductFloor)->Arg(44100)->Arg(48000 * 2)->Arg(22050)->Arg(32000);
#endif

// The largest table among rates up to 200 kHz into 48 kHz that is still accepted.
uint32_t largest_accepted_input() {
  uint32_t best = 0;
  uint64_t best_taps = 0;
  for (uint32_t in = 8000; in <= 200000; ++in) {
    // Equal rates are left out, so the search covers only real conversions.
    if (!Resampler::supported(in, 48000) || in == 48000) continue;
    const uint64_t g = std::gcd(in, 48000u);
    // Works out the table size without building a filter: one row per phase, each 2 * h taps long,
    // with `h` growing once the input is faster than the output. For 44100 Hz, g = 300 and h = 32,
    // so 160 * 64 = 10,240 taps.
    const uint64_t h = static_cast<uint64_t>(std::ceil(32.0 * std::max(in / 48000.0, 1.0)));
    const uint64_t taps = 48000 / g * 2 * h;
    // Only a strictly larger table replaces the best one, so the lowest rate wins a tie.
    if (taps > best_taps) best_taps = taps, best = in;
  }
  return best;
}

void BM_BuildFilter(benchmark::State& state) {
  uint32_t in = static_cast<uint32_t>(state.range(0));
  uint32_t out = static_cast<uint32_t>(state.range(1));
  // A zero input rate replaces both rates, and the search is over before timing starts. The
  // counters below then show the rates really used.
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
