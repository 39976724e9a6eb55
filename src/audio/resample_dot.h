// The resampler's inner product: one filter phase against stereo history, both channels at
// once. The order of the sums is fixed here, so every build gives the same samples: the taps
// go in pairs, pair p into partial sum p mod 4 (lanes: left and right of its first tap, then
// of its second), the four partial sums are added as (s0 + s1) + (s2 + s3), and each channel
// is the sum of its two lanes. SSE2 does this four lanes at a time; the portable form does the
// same operations one lane at a time.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audio::resample::detail {

// `width` taps t[0..width) (even) against the interleaved frames x[0..2 width).
inline void dot2_portable(const float* t, const float* x, size_t width, float& left, float& right) {
  float s[4][4] = {};
  for (size_t j = 0, p = 0; j < width; j += 2, ++p) {
    float* a = s[p % 4];
    a[0] += t[j] * x[2 * j];
    a[1] += t[j] * x[2 * j + 1];
    a[2] += t[j + 1] * x[2 * j + 2];
    a[3] += t[j + 1] * x[2 * j + 3];
  }
  float lane[4];
  for (int k = 0; k < 4; ++k) lane[k] = (s[0][k] + s[1][k]) + (s[2][k] + s[3][k]);
  left = lane[0] + lane[2];
  right = lane[1] + lane[3];
}

inline void dot2(const float* t, const float* x, size_t width, float& left, float& right) {
#if defined(__SSE2__)
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  size_t j = 0;
  for (; j + 8 <= width; j += 8) {
    const __m128 ta = _mm_loadu_ps(t + j);
    const __m128 tb = _mm_loadu_ps(t + j + 4);
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_unpacklo_ps(ta, ta), _mm_loadu_ps(x + 2 * j)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_unpackhi_ps(ta, ta), _mm_loadu_ps(x + 2 * j + 4)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_unpacklo_ps(tb, tb), _mm_loadu_ps(x + 2 * j + 8)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_unpackhi_ps(tb, tb), _mm_loadu_ps(x + 2 * j + 12)));
  }
  // The last one to three pairs go to the partial sums 0, 1 and 2 in turn, as their pair
  // numbers (a multiple of 4 plus 0, 1, 2) say.
  __m128* rest[3] = {&s0, &s1, &s2};
  for (int k = 0; j < width; j += 2, ++k) {
    const __m128 tp = _mm_set_ps(t[j + 1], t[j + 1], t[j], t[j]);
    *rest[k] = _mm_add_ps(*rest[k], _mm_mul_ps(tp, _mm_loadu_ps(x + 2 * j)));
  }
  alignas(16) float lane[4];
  _mm_store_ps(lane, _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  left = lane[0] + lane[2];
  right = lane[1] + lane[3];
#else
  dot2_portable(t, x, width, left, right);
#endif
}

}  // namespace audio::resample::detail
