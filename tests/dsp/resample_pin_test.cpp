// The resampler's output against the filter it defines, computed in double precision over the
// input extended by its odd reflections at both ends: a change of how the sums are formed may
// move a result by rounding only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "audio/resample.h"

using audio::resample::Resampler;

namespace {

std::vector<float> signal(size_t frames, uint32_t seed) {
  std::vector<float> s(frames * 2);
  uint32_t x = seed;
  for (size_t i = 0; i < frames; ++i) {
    x = x * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(x)) / 4294967296.0f;
    s[2 * i] = 0.6f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * noise;
    s[2 * i + 1] = -0.5f * std::cos(0.013f * static_cast<float>(i)) - 0.2f * noise;
  }
  return s;
}

// The largest filter table among input rates up to 200 kHz into 48 kHz that is accepted.
uint32_t largest_accepted_input() {
  uint32_t best = 0;
  uint64_t best_taps = 0;
  for (uint32_t in = 8000; in <= 200000; ++in) {
    if (in == 48000 || !Resampler::supported(in, 48000)) continue;
    const uint64_t g = std::gcd(in, 48000u);
    const uint64_t h = static_cast<uint64_t>(std::ceil(32.0 * std::max(in / 48000.0, 1.0)));
    if (48000 / g * 2 * h > best_taps) best_taps = 48000 / g * 2 * h, best = in;
  }
  return best;
}

struct Worst {
  double ulps = 0;  // error in units of FLT_EPSILON times the sum of the terms' magnitudes
};

void check(uint32_t in_rate, uint32_t out_rate, size_t frames, Worst& worst) {
  const auto input = signal(frames, in_rate);
  Resampler r(in_rate, out_rate);
  std::vector<float> out;
  for (size_t at = 0; at < input.size(); at += 2 * 997) {
    const size_t n = std::min<size_t>(2 * 997, input.size() - at);
    r.push(input.data() + at, n, out);
  }
  r.finish(out);

  const size_t M = r.phases(), L = r.step(), H = r.half_taps();
  const int64_t N = static_cast<int64_t>(frames);
  ASSERT_GT(N, static_cast<int64_t>(H) + 2);
  auto ext = [&](int64_t k, int c) -> double {
    auto x = [&](int64_t i) { return static_cast<double>(input[2 * static_cast<size_t>(i) + c]); };
    if (k < 0) return 2.0 * static_cast<float>(x(0)) - x(std::min(-k, N - 1));
    if (k >= N) return 2.0 * x(N - 1) - x(std::max<int64_t>(N - (k - N + 2), 0));
    return x(k);
  };
  const size_t expected = static_cast<size_t>((static_cast<uint64_t>(N) * M + L - 1) / L);
  ASSERT_EQ(out.size(), 2 * expected) << in_rate << " -> " << out_rate;
  for (size_t i = 0; i < expected; ++i) {
    const uint64_t at = L * i;
    const int64_t first = static_cast<int64_t>(at / M) - static_cast<int64_t>(H) + 1;
    const float* t = r.taps().data() + (at % M) * 2 * H;
    for (int c = 0; c < 2; ++c) {
      double sum = 0, mag = 0;
      for (size_t j = 0; j < 2 * H; ++j) {
        // The reflections are made in float arithmetic by the resampler.
        const double v = (first + static_cast<int64_t>(j) < 0 || first + static_cast<int64_t>(j) >= N)
                             ? static_cast<double>(static_cast<float>(ext(first + static_cast<int64_t>(j), c)))
                             : ext(first + static_cast<int64_t>(j), c);
        sum += static_cast<double>(t[j]) * v;
        mag += std::fabs(static_cast<double>(t[j]) * v);
      }
      const double err = std::fabs(static_cast<double>(out[2 * i + c]) - sum);
      worst.ulps = std::max(worst.ulps, err / (FLT_EPSILON * std::max(mag, 1e-30)));
    }
  }
}

}  // namespace

TEST(ResamplerOutput, EveryFrameIsTheFiltersSumWithinRounding) {
  Worst worst;
  const uint32_t largest = largest_accepted_input();
  const std::pair<uint32_t, uint32_t> pairs[] = {
      {44100, 48000}, {48000, 44100}, {22050, 48000}, {96000, 48000}, {8000, 48000}, {largest, 48000}};
  for (auto [in, out] : pairs) {
    SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
    check(in, out, in == largest ? 3000 : 9000, worst);
  }
  // Float sums of at most a few hundred terms stay within a few units of the last place of the
  // magnitudes summed; a wrong tap, frame or reflection is off by far more.
  EXPECT_LT(worst.ulps, 8.0);
  RecordProperty("worst_ulps", std::to_string(worst.ulps));
}

#include "audio/resample_dot.h"

TEST(ResamplerOutput, VectorAndPortableSumsAreBitIdentical) {
  std::vector<float> t(300), x(600);
  uint32_t v = 99;
  auto next = [&] {
    v = v * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(v)) / 2147483648.0f;
  };
  for (auto& f : t) f = next();
  for (auto& f : x) f = next();
  for (size_t width = 2; width <= 300; width += 2) {
    float l1, r1, l2, r2;
    audio::resample::detail::dot2(t.data(), x.data(), width, l1, r1);
    audio::resample::detail::dot2_portable(t.data(), x.data(), width, l2, r2);
    ASSERT_EQ(std::memcmp(&l1, &l2, sizeof l1), 0) << width;
    ASSERT_EQ(std::memcmp(&r1, &r2, sizeof r1), 0) << width;
  }
}
