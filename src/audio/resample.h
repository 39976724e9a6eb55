// Polyphase windowed-sinc resampler for the exact rational ratio of two sample rates.
//
// One `Resampler` per source, owned by the player thread that decodes it: create it from
// the source's rate and the output rate, `push` every block of interleaved stereo samples
// in order, then `finish` once at the end of the source. Not thread-safe, not reusable
// after `finish`. Equal rates pass samples through bit for bit.
//
// The filter has M phases (output rate / gcd) of 2H taps (H = ceil(32 x max(in/out, 1))),
// a Kaiser window (beta 9) and a cutoff of 0.95 x min(out/in, 1). Both ends of a source are
// continued by odd reflection, so a whole source of N frames gives exactly
// ceil(N x M / L) output frames with no fade at either end.
//
// Allocation: the constructor builds the whole table (at most MAX_TAPS floats); `push` and
// `finish` grow the history and the caller's output vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio::resample {

class Resampler {
 public:
  // Largest filter table (phases x 2H taps) accepted, 16 MiB of floats. Every pair of
  // standard rates (8 kHz to 768 kHz in, 8 kHz to 192 kHz out) needs far less; a crafted
  // rate from a file header could otherwise ask for gigabytes.
  static constexpr uint64_t MAX_TAPS = uint64_t{1} << 22;

  // Whether a resampler can be made for these rates: both at least 1 and a table of at
  // most MAX_TAPS taps.
  static bool supported(uint32_t input_rate, uint32_t output_rate);

  // Builds the filter. Throws std::invalid_argument("unsupported sample rate {input} Hz")
  // when `supported` is false.
  Resampler(uint32_t input_rate, uint32_t output_rate);

  // Consumes interleaved stereo samples (a trailing odd sample is ignored, except at equal
  // rates where everything is passed on) and appends every output frame that can already
  // be made to `out`, interleaved left, right.
  void push(const float* samples, size_t count, std::vector<float>& out);
  void push(const std::vector<float>& samples, std::vector<float>& out) {
    push(samples.data(), samples.size(), out);
  }

  // Appends the remaining output frames at the end of the source.
  void finish(std::vector<float>& out);

  size_t phases() const { return phases_; }       // M
  size_t step() const { return step_; }           // L
  size_t half_taps() const { return half_; }      // H
  double cutoff() const { return cutoff_; }       // relative to the input's Nyquist frequency
  const std::vector<float>& taps() const { return taps_; }  // M x 2H, phase after phase
  uint64_t produced() const { return produced_; }
  // Frames of history before the first frame the next output frame needs.
  size_t dead_frames() const;

 private:
  void prime();
  void produce(std::vector<float>& out, uint64_t limit);
  void trim();

  std::vector<float> taps_;
  std::vector<float> history_;  // stereo frames, interleaved
  size_t phases_;
  size_t step_;
  size_t half_;
  double cutoff_;
  int64_t base_ = 0;           // absolute input frame number of history frame 0
  uint64_t total_in_ = 0;
  uint64_t produced_ = 0;
  bool primed_ = false;
};

}  // namespace audio::resample
