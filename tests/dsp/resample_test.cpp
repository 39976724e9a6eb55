/*
 * Runs whole sources through the resampler and compares frame counts, bits, edges and tone power
 * with the expected values. Samples are interleaved stereo, so frame i sits at 2 * i and 2 * i +
 * 1, and sizes are twice the frame counts. Input goes in through push in one or more blocks, and
 * finish must follow: when the rates differ, the last frames need input past the end and are held
 * back until then.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "audio/resample.h"

using audio::resample::Resampler;

namespace {

// The right channel is the left one negated, so swapped or mixed channels show up as error in the
// tone comparison.
std::vector<float> tone(double freq, uint32_t rate, size_t frames, double amp = 0.5) {
  std::vector<float> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double v = amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate);
    s[2 * i] = static_cast<float>(v);
    s[2 * i + 1] = static_cast<float>(-v);
  }
  return s;
}

std::vector<float> whole(uint32_t in, uint32_t out, const std::vector<float>& samples) {
  Resampler r(in, out);
  std::vector<float> o;
  r.push(samples, o);
  r.finish(o);
  return o;
}

// The size check comes first so that memcmp cannot read past the shorter vector. Comparing bytes
// also tells 0.0 from -0.0, which == would not.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

TEST(Resampler, FilterShapes) {
  struct Case {
    uint32_t in, out;
    size_t m, l, h;
    double cutoff;
    size_t taps;
  } cases[] = {
      {44100, 48000, 160, 147, 32, 0.95, 10240},
      {48000, 44100, 147, 160, 35, 0.87281, 10290},
      {96000, 48000, 1, 2, 64, 0.475, 128},
      {22050, 48000, 320, 147, 32, 0.95, 20480},
  };
  // For 48000 to 44100 the common divisor is 300, giving 44100 / 300 = 147 phases and a step of
  // 48000 / 300 = 160. Going down widens the filter: 32 * 48000 / 44100 = 34.8, rounded up to 35,
  // and lowers the cutoff to 0.95 * 44100 / 48000. The table holds 147 * 2 * 35 = 10290 taps.
  for (const auto& c : cases) {
    Resampler r(c.in, c.out);
    EXPECT_EQ(r.phases(), c.m) << c.in;
    EXPECT_EQ(r.step(), c.l) << c.in;
    EXPECT_EQ(r.half_taps(), c.h) << c.in;
    EXPECT_NEAR(r.cutoff(), c.cutoff, 1e-5) << c.in;
    ASSERT_EQ(r.taps().size(), c.taps) << c.in;
    for (size_t p = 0; p < r.phases(); ++p) {
      double sum = 0;
      // Each phase is a row of 2 * H taps; a row sum other than 1 would make the gain vary with
      // the output frame's position.
      for (size_t j = 0; j < 2 * r.half_taps(); ++j) sum += r.taps()[p * 2 * r.half_taps() + j];
      ASSERT_NEAR(sum, 1.0, 1e-5) << c.in << " phase " << p;
    }
  }
}

TEST(Resampler, EqualRatesPassThroughBitForBit) {
  std::vector<float> in = tone(440, 48000, 1000);
  in.push_back(0.25f);  // an odd trailing sample is passed on as well
  Resampler r(48000, 48000);
  std::vector<float> out;
  r.push(in, out);
  r.finish(out);
  EXPECT_TRUE(same_bits(in, out));
  EXPECT_TRUE(r.taps().empty());
}

TEST(Resampler, WholeSourceGivesExactFrameCounts) {
  struct Case {
    uint32_t in, out;
    size_t frames, expect;
  } cases[] = {
      {44100, 48000, 44100, 48000}, {48000, 44100, 1, 1},   {48000, 44100, 48000, 44100},
      {22050, 48000, 1000, 2177},   {96000, 48000, 9, 5},   {44100, 48000, 7, 8},
  };
  // The expected count is frames * out / in rounded up: 1000 frames from 22050 to 48000 give
  // 2176.9, so 2177, and 9 frames at half the rate give 5.
  for (const auto& c : cases) {
    auto out = whole(c.in, c.out, tone(100, c.in, c.frames));
    EXPECT_EQ(out.size(), c.expect * 2) << c.in << "->" << c.out << " " << c.frames;
  }
}

TEST(Resampler, ShortSourceComesOutOnlyAtFinish) {
  Resampler r(44100, 48000);
  std::vector<float> out;
  const auto in = tone(300, 44100, 32);  // H = 32: not more than H frames
  // The filter for output frame 0 spans input frames -31 to 32, but 32 frames supply only 0 to 31,
  // so even the first result has to wait for finish.
  r.push(in, out);
  EXPECT_TRUE(out.empty());
  r.finish(out);
  EXPECT_EQ(out.size(), 2u * 35);  // ceil(32 * 160 / 147)
}

TEST(Resampler, ConstantStaysConstantAtBothEnds) {
  const uint32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {22050, 48000}, {96000, 48000}, {8000, 192000}};
  for (const auto& p : pairs) {
    // One frame has no neighbour to reflect and 20 frames are fewer than the filter's reach of at
    // least 32, so the reflection has to stay inside a source shorter than itself.
    for (size_t frames : {size_t{1}, size_t{20}, size_t{5000}}) {
      std::vector<float> in(frames * 2, 0.5f);
      auto out = whole(p[0], p[1], in);
      ASSERT_FALSE(out.empty());
      float worst = 0;
      for (float v : out) worst = std::max(worst, std::fabs(v - 0.5f));
      EXPECT_LE(worst, 1e-6) << p[0] << "->" << p[1] << " frames " << frames;
    }
  }
}

// Odd reflection continues a straight line as a straight line, so a ramp comes out as
// the same ramp right up to both ends (even reflection or zeros would bend it there).
TEST(Resampler, ARampStaysStraightAtBothEnds) {
  for (auto [in_rate, out_rate] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{22050u, 48000u}}) {
    const size_t frames = 400;
    const double slope = 0.8 / frames;  // -0.4 .. 0.4
    std::vector<float> in(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
      in[2 * i] = static_cast<float>(-0.4 + slope * i);
      in[2 * i + 1] = -in[2 * i];
    }
    const auto out = whole(in_rate, out_rate, in);
    const size_t n = out.size() / 2;
    // Keeps n - 50 below from wrapping around and the two 50-frame windows apart; the shortest
    // output here is 368 frames, from 48000 to 44100.
    ASSERT_GT(n, 200u);
    // The output frame j sits at input frame j x in / out.
    auto error = [&](size_t j) {
      const double want = -0.4 + slope * (static_cast<double>(j) * in_rate / out_rate);
      return std::max(std::fabs(out[2 * j] - want), std::fabs(out[2 * j + 1] + want));
    };
    double first = 0, last = 0;
    for (size_t j = 0; j < 50; ++j) first = std::max(first, error(j));
    // The last output frames lie past the last input frame: the line goes on there too.
    for (size_t j = n - 50; j < n; ++j) last = std::max(last, error(j));
    EXPECT_LT(first, 1e-5) << in_rate << "->" << out_rate;
    EXPECT_LT(last, 1e-5) << in_rate << "->" << out_rate;
  }
}

TEST(Resampler, BlockSizesDoNotChangeTheOutput) {
  for (auto [in_rate, out_rate] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{96000u, 48000u}}) {
    const auto in = tone(1234, in_rate, 20000);  // long enough for history trimming
    const auto big = whole(in_rate, out_rate, in);
    for (size_t block : {size_t{2}, size_t{6}, size_t{2048}}) {
      Resampler r(in_rate, out_rate);
      std::vector<float> out;
      for (size_t at = 0; at < in.size(); at += block) {
        r.push(in.data() + at, std::min(block, in.size() - at), out);
        // The bound must hold after each push, not just at the end; the 20000 input frames are far
        // more than 4096.
        ASSERT_LE(r.dead_frames(), 4096u);
      }
      r.finish(out);
      EXPECT_TRUE(same_bits(big, out)) << in_rate << "->" << out_rate << " block " << block;
    }
  }
}

TEST(Resampler, ToneKeepsItsShape) {
  // 1 kHz at 44.1 -> 48 kHz compared with the ideal tone at the output rate.
  const uint32_t in_rate = 44100, out_rate = 48000;
  const auto out = whole(in_rate, out_rate, tone(1000, in_rate, in_rate));
  ASSERT_EQ(out.size(), 2u * out_rate);
  double sig = 0, err = 0;
  // The ends are left out because the filter reads reflected input there, not the tone. Its reach
  // of 32 input frames is about 35 output frames, well within 200.
  for (size_t i = 200; i + 200 < out_rate; ++i) {
    const double ideal = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / out_rate);
    sig += ideal * ideal;
    err += (out[2 * i] - ideal) * (out[2 * i] - ideal) + (out[2 * i + 1] + ideal) * (out[2 * i + 1] + ideal);
  }
  // err adds up both channels but sig only the left one, hence the factor 2.
  const double snr = 10 * std::log10(2 * sig / err);
  EXPECT_GT(snr, 80.0);
}

TEST(Resampler, ToneAboveTheOutputNyquistIsRemoved) {
  const uint32_t in_rate = 48000, out_rate = 44100;
  Resampler shape(in_rate, out_rate);
  const size_t edge = 2 * shape.half_taps();
  // 23 kHz fits below the input's limit of 24 kHz but not the output's 22.05 kHz; unfiltered it
  // would fold back to 21.1 kHz at full strength.
  const auto in = tone(23000, in_rate, in_rate);
  const auto out = whole(in_rate, out_rate, in);
  double e_in = 0, e_out = 0;
  for (size_t i = 0; i < in_rate; ++i) e_in += double(in[2 * i]) * in[2 * i];
  e_in /= in_rate;
  const size_t frames = out.size() / 2;
  for (size_t i = edge; i + edge < frames; ++i) e_out += double(out[2 * i]) * out[2 * i];
  e_out /= static_cast<double>(frames - 2 * edge);
  EXPECT_LT(10 * std::log10(e_out / e_in), -60.0);
}

TEST(Resampler, RefusesRatesWithoutAReasonableTable) {
  const uint32_t ins[] = {8000,  11025, 12000, 16000, 22050, 24000,  32000,  44100,
                          48000, 64000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
  const uint32_t outs[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
  for (uint32_t in : ins)
    for (uint32_t out : outs) EXPECT_TRUE(Resampler::supported(in, out)) << in << "->" << out;
  EXPECT_TRUE(Resampler::supported(44101, 48000));  // odd but plausible
  EXPECT_FALSE(Resampler::supported(0, 48000));
  EXPECT_FALSE(Resampler::supported(48000, 0));
  EXPECT_FALSE(Resampler::supported(999983, 48000));      // prime: 48,000 phases of 1,334 taps
  EXPECT_FALSE(Resampler::supported(4294967295u, 44100));  // billions of taps
  try {
    Resampler r(999983, 48000);
    FAIL() << "expected a refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported sample rate 999983 Hz");
  }
}
