/*
 * Converts interleaved stereo floats between two sample rates with a bank of windowed-sinc
 * filters, one per fractional position an output frame can take. The constructor builds the bank,
 * and push collects input and emits the frames whose whole filter window has arrived. Finish
 * extends the end so the last frames can come out, and must be the final call because it leaves
 * invented frames in the history. At equal rates no bank exists and push copies samples straight
 * through.
 */
#include "audio/resample.h"

#include "audio/resample_dot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace audio::resample {

namespace {

constexpr size_t TRIM_AFTER = 4096;  // dead history frames tolerated before trimming

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double z) {
  // t holds (z/2)^k / k!, and the series sums its square, so no factorial is ever formed and the
  // terms stay manageable.
  double sum = 0, t = 1;
  for (int k = 0;; ++k) {
    if (k > 0) t *= (z / 2) / k;
    const double term = t * t;
    sum += term;
    if (term <= 1e-12 * sum) break;
  }
  return sum;
}

struct Shape {
  uint64_t phases, step, half;
};

// Output frame k lies at input position k * step / phases. For 48000 to 44100 the divisor is 300,
// giving 147 phases, step 160 and half 35, the window widening with the ratio when the rate drops.
Shape shape(uint32_t in, uint32_t out) {
  const uint64_t g = std::gcd(in, out);
  const double ratio = std::max(static_cast<double>(in) / static_cast<double>(out), 1.0);
  return {out / g, in / g, static_cast<uint64_t>(std::ceil(32.0 * ratio))};
}

}  // namespace

bool Resampler::supported(uint32_t in, uint32_t out) {
  if (in == 0 || out == 0) return false;
  if (in == out) return true;
  const Shape s = shape(in, out);
  return s.half <= MAX_TAPS && s.phases * 2 * s.half <= MAX_TAPS;
}

Resampler::Resampler(uint32_t in, uint32_t out) {
  if (!supported(in, out))
    throw std::invalid_argument("unsupported sample rate " + std::to_string(in) + " Hz");
  const Shape s = shape(in, out);
  phases_ = s.phases;
  step_ = s.step;
  half_ = s.half;
  cutoff_ = 0.95 * std::min(static_cast<double>(out) / static_cast<double>(in), 1.0);
  if (phases_ == step_) return;

  const size_t width = 2 * half_;
  taps_.resize(phases_ * width);
  const double i0_beta = bessel_i0(9.0);
  const double h = static_cast<double>(half_);
  std::vector<double> phase(width);
  for (size_t p = 0; p < phases_; ++p) {
    const double frac = static_cast<double>(p) / static_cast<double>(phases_);
    double sum = 0;
    for (size_t j = 0; j < width; ++j) {
      // Distance from tap j to the output position; tap half_ - 1 falls on the input frame at or
      // just before it.
      const double x = static_cast<double>(j) - (h - 1) - frac;
      const double r = x / h;
      const double w = std::fabs(r) < 1 ? bessel_i0(9.0 * std::sqrt(1 - r * r)) / i0_beta : 0.0;
      const double a = std::numbers::pi * cutoff_ * x;
      phase[j] = std::fabs(a) < 1e-9 ? w : w * std::sin(a) / a;
      sum += phase[j];
    }
    float* dst = taps_.data() + p * width;
    // Dividing by the sum gives each phase unit gain, so a constant input keeps its level
    // whichever phase is used.
    for (size_t j = 0; j < width; ++j) dst[j] = static_cast<float>(phase[j] / sum);
  }
}

void Resampler::push(const float* samples, size_t count, std::vector<float>& out) {
  if (phases_ == step_) {
    out.insert(out.end(), samples, samples + count);
    return;
  }
  const size_t frames = count / 2;
  history_.insert(history_.end(), samples, samples + frames * 2);
  total_in_ += frames;
  if (!primed_) {
    // Priming mirrors frames 1 to half_, so it needs half_ + 1 of them.
    if (history_.size() / 2 <= half_) return;
    prime();
  }
  produce(out, std::numeric_limits<uint64_t>::max());
}

// Prepends half_ frames reflected through the first one (2 * x0 - x[k]), so the signal runs on
// without a jump. The index is clamped for streams shorter than that.
void Resampler::prime() {
  const size_t n = history_.size() / 2;
  std::vector<float> lead;
  lead.reserve(half_ * 2 + history_.size());
  const float x0l = history_[0], x0r = history_[1];
  for (size_t k = half_; k >= 1; --k) {
    const size_t i = std::min(k, n - 1);
    lead.push_back(2 * x0l - history_[2 * i]);
    lead.push_back(2 * x0r - history_[2 * i + 1]);
  }
  lead.insert(lead.end(), history_.begin(), history_.end());
  history_ = std::move(lead);
  base_ = -static_cast<int64_t>(half_);
  primed_ = true;
}

void Resampler::produce(std::vector<float>& out, uint64_t limit) {
  const size_t width = 2 * half_;
  const size_t len = history_.size() / 2;
  const float* hist = history_.data();
  // Room for every frame the history can give, so the loop never reallocates.
  const uint64_t room = static_cast<uint64_t>(len) * phases_ / step_ + 2;
  const size_t need = out.size() + 2 * static_cast<size_t>(std::min<uint64_t>(room, limit - std::min(limit, produced_)));
  if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
  // The input position of the next output frame, advanced by L / M per frame without a
  // division.
  const uint64_t at = step_ * produced_;
  uint64_t pos = at / phases_;
  size_t phase = static_cast<size_t>(at % phases_);
  const uint64_t whole = step_ / phases_;
  const size_t frac = step_ % phases_;
  while (produced_ < limit) {
    // History index of the window's first frame; base_ is the input position of history_[0].
    const int64_t m = static_cast<int64_t>(pos) - static_cast<int64_t>(half_) - base_ + 1;
    if (static_cast<uint64_t>(m) + width > len) break;
    float left, right;
    detail::dot2(taps_.data() + phase * width, hist + 2 * static_cast<size_t>(m), width, left, right);
    out.push_back(left);
    out.push_back(right);
    ++produced_;
    // For 44100 to 48000 whole is 0 and frac 147 of 160 phases: frame 1 uses phase 147 at position
    // 0, frame 2 phase 134 at position 1.
    pos += whole;
    phase += frac;
    if (phase >= phases_) {
      phase -= phases_;
      ++pos;
    }
  }
  trim();
}

size_t Resampler::dead_frames() const {
  if (!primed_) return 0;
  const int64_t c = static_cast<int64_t>(step_ * produced_ / phases_) -
                    static_cast<int64_t>(half_) - base_ + 1;
  return c > 0 ? static_cast<size_t>(c) : 0;
}

void Resampler::trim() {
  const size_t c = dead_frames();
  // Erasing from the front moves everything behind it, so dead frames are left to pile up first.
  if (c <= TRIM_AFTER) return;
  const size_t drop = std::min(c, history_.size() / 2);
  history_.erase(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(drop * 2));
  base_ += static_cast<int64_t>(c);
}

void Resampler::finish(std::vector<float>& out) {
  if (phases_ == step_ || history_.empty()) return;
  if (!primed_) prime();
  const size_t n = history_.size() / 2;
  const float lastl = history_[2 * (n - 1)], lastr = history_[2 * (n - 1) + 1];
  history_.reserve(history_.size() + 2 * (half_ + 1));
  for (size_t j = 2; j <= half_ + 2; ++j) {
    const size_t i = n >= j ? n - j : 0;
    const float l = 2 * lastl - history_[2 * i];
    const float r = 2 * lastr - history_[2 * i + 1];
    history_.push_back(l);
    history_.push_back(r);
  }
  // Rounded up, this counts the output positions before the input's end: 100 frames at 160/147
  // give 109.
  const uint64_t limit = (total_in_ * phases_ + step_ - 1) / step_;
  produce(out, limit);
}

}  // namespace audio::resample
