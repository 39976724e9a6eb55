/*
 * Tests the ten-band equalizer first as plain values, with clamping, JSON form and refusals, and
 * then as a filter. Each update() moves the gains a small step towards the given settings, so a
 * test must call it often enough before it measures. process() then filters one stereo frame in
 * place, using state kept from earlier frames. Frequency response is measured from outside: a sine
 * runs for two seconds and the energy going in and coming out is compared over the second one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

#include "audio/eq.h"

using audio::eq::Eq;
using audio::eq::Error;
using audio::eq::Preset;
using audio::eq::Settings;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Returns the reader's message, or an empty string when the input was accepted, so a wrongly
// accepted case shows up as a mismatch. Exceptions of other types are not caught and fail the
// test.
std::string error_of(const json& j, bool preset) {
  try {
    if (preset)
      (void)j.get<Preset>();
    else
      (void)j.get<Settings>();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(EqSettings, ClampedMakesEveryValueSafe) {
  // Infinity is treated like NaN and becomes 0, not the nearest limit: 20 gives 12, but INF gives
  // 0.
  struct Case {
    float in, out;
  } cases[] = {{20, 12}, {-15, -12}, {NaN, 0}, {INF, 0}, {-INF, 0}, {3.5f, 3.5f}, {12, 12}, {-12, -12}};
  for (const auto& c : cases) {
    Settings s;
    s.on = true;
    s.preamp = c.in;
    s.bands.fill(c.in);
    Settings k = s.clamped();
    EXPECT_TRUE(k.on);
    EXPECT_EQ(k.preamp, c.out) << c.in;
    for (float b : k.bands) EXPECT_EQ(b, c.out) << c.in;
  }
}

TEST(EqSettings, JsonKeepsOrderAndShortestFloats) {
  Settings s;
  s.on = true;
  s.preamp = -4;
  s.bands = {8.2f, 0.1f, -5.9f, 0, 1, 2, 3, 4, 5, 12};
  // Floats are written with the fewest digits that read back as the same float. Widened to double,
  // 8.2f would print as 8.199999809265137. Whole values keep their ".0".
  EXPECT_EQ(ordered_json(s).dump(),
            R"({"on":true,"preamp":-4.0,"bands":[8.2,0.1,-5.9,0.0,1.0,2.0,3.0,4.0,5.0,12.0]})");
  EXPECT_EQ(json(s).get<Settings>(), s);

  Preset p{"Mine", 0.3f, s.bands, false};
  EXPECT_EQ(ordered_json(p).dump(),
            R"({"name":"Mine","preamp":0.3,"bands":[8.2,0.1,-5.9,0.0,1.0,2.0,3.0,4.0,5.0,12.0],"builtin":false})");
  EXPECT_EQ(ordered_json(p).get<Preset>(), p);
}

TEST(EqSettings, ReadingRules) {
  const json bands = json::array({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // Any number converts; unknown keys are ignored; "builtin" is optional.
  auto s = json{{"on", false}, {"preamp", 2}, {"bands", bands}, {"extra", "x"}}.get<Settings>();
  EXPECT_EQ(s.preamp, 2.0f);
  EXPECT_EQ(s.bands[9], 10.0f);
  auto p = json{{"name", "N"}, {"preamp", 1.5}, {"bands", bands}}.get<Preset>();
  EXPECT_FALSE(p.builtin);
  EXPECT_TRUE((json{{"name", "N"}, {"preamp", 1.5}, {"bands", bands}, {"builtin", true}}.get<Preset>().builtin));
  // A number too large for a float becomes infinite; clamping makes it safe.
  auto big = json{{"on", true}, {"preamp", 1e300}, {"bands", bands}}.get<Settings>();
  EXPECT_EQ(big.clamped().preamp, 0.0f);

  // The flag picks the type to read, since presets and settings need different fields. Nothing is
  // repaired on the way: nine bands aren't padded to ten, and 1 isn't taken for true.
  struct Case {
    json in;
    bool preset;
    std::string error;
  } cases[] = {
      {json{{"preamp", 0}, {"bands", bands}}, false, "missing field `on`"},
      {json{{"on", true}, {"bands", bands}}, false, "missing field `preamp`"},
      {json{{"on", true}, {"preamp", 0}}, false, "missing field `bands`"},
      {json{{"preamp", 0}, {"bands", bands}}, true, "missing field `name`"},
      {json{{"on", true}, {"preamp", 0}, {"bands", json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})}}, false,
       "invalid length 9 for field `bands`: expected 10 numbers"},
      {json{{"on", true}, {"preamp", "0"}, {"bands", bands}}, false,
       "invalid type for field `preamp`: expected a number"},
      {json{{"on", 1}, {"preamp", 0}, {"bands", bands}}, false,
       "invalid type for field `on`: expected a boolean"},
      {json::array(), false, "invalid type: expected an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in, c.preset), c.error) << c.in.dump();
}

TEST(EqPresets, BuiltinTable) {
  // The order of the table is checked too, as presets are looked up by fixed index below.
  auto all = audio::eq::builtin();
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front().name, "Flat");
  EXPECT_EQ(all.back().name, "Late night");
  for (const auto& p : all) EXPECT_TRUE(p.builtin) << p.name;
  EXPECT_EQ(all[1].name, "Bass boost");
  EXPECT_EQ(all[1].preamp, -4.0f);
  EXPECT_EQ(all[1].bands, (std::array<float, 10>{8, 7, 5, 2, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(all[13].name, "Headphones");
  EXPECT_EQ(all[13].bands[9], 6.0f);
}

TEST(EqFilter, GlidesBackToFlatAndThenSkipsTheBand) {
  Eq eq(44100);
  Settings boost;
  boost.on = true;
  boost.preamp = -4;
  boost.bands = {8, 7, 5, 2, 0, 0, 0, 0, 0, 0};
  // One update moves a gain by at most 0.25 dB, so a band needs 8 / 0.25 = 32 calls to reach 8 dB.
  for (int i = 0; i < 32; ++i) eq.update(boost);
  ASSERT_EQ(eq.gain(0), 8.0f);
  ASSERT_EQ(eq.preamp(), -4.0f);
  // The preamp is applied as an amplitude factor: -4 dB is 10^(-4/20), about 0.631.
  EXPECT_FLOAT_EQ(eq.preamp_gain(), std::pow(10.0f, -0.2f));

  Settings off = boost;
  off.on = false;
  for (int i = 1; i <= 32; ++i) {
    eq.update(off);
    // An exact comparison works because multiples of 0.25 have no rounding error in binary: 7.75
    // after the first call, 0.25 after the 31st, 0 after the 32nd.
    EXPECT_EQ(eq.gain(0), 8.0f - 0.25f * i);
    // The band keeps filtering through the last bit of the glide and drops out only once its gain
    // is exactly 0.
    EXPECT_EQ(eq.active(0), i < 32) << i;
  }
  EXPECT_EQ(eq.gain(0), 0.0f);
  EXPECT_EQ(eq.preamp_gain(), 1.0f);
  // Flat again: a frame passes untouched.
  float l = 0.3f, r = -0.7f;
  eq.process(l, r);
  EXPECT_EQ(l, 0.3f);
  EXPECT_EQ(r, -0.7f);

  // An uneven value lands exactly on its target, without snapping.
  Settings odd;
  odd.on = true;
  odd.bands[4] = 3.7f;
  // 3.7 is no multiple of 0.25: fourteen full steps reach 3.5 and a fifteenth, shorter one covers
  // the rest. The remaining calls must change nothing.
  for (int i = 0; i < 20; ++i) eq.update(odd);
  EXPECT_EQ(eq.gain(4), 3.7f);
  Settings back = odd;
  back.bands[4] = 0;
  for (int i = 0; i < 20; ++i) eq.update(back);
  EXPECT_EQ(eq.gain(4), 0.0f);
  EXPECT_FALSE(eq.active(4));
}

TEST(EqFilter, BandsAtOrAboveFourTenthsOfTheRateAreSkipped) {
  Settings all;
  all.on = true;
  all.bands.fill(3);
  // The limit is 0.4 times the rate: 12800 Hz at 32000, which costs one band, and 8820 Hz at
  // 22050, which costs three.
  struct Case {
    uint32_t rate;
    int active;
  } cases[] = {{48000, 10}, {44100, 10}, {32000, 9}, {22050, 7}};
  for (const auto& c : cases) {
    Eq eq(c.rate);
    // A band with zero gain is inactive as well, so the gains must be raised first; 12 steps of
    // 0.25 dB bring them to 3.
    for (int i = 0; i < 12; ++i) eq.update(all);
    int n = 0;
    for (size_t b = 0; b < 10; ++b) n += eq.active(b);
    EXPECT_EQ(n, c.active) << c.rate;
  }
}

// The gain at a band's centre, measured by running a sine through the filter bank, is the
// band's gain: the peaking filter's response there is exactly G dB in exact arithmetic.
TEST(EqFilter, ResponseAtCentreMatchesTheGain) {
  struct Case {
    size_t band;
    float gain;
    uint32_t rate;
  } cases[] = {{0, 12, 44100}, {4, -7.5f, 48000}, {6, 4.25f, 44100}, {9, 6, 48000}, {8, -12, 32000}};
  for (const auto& c : cases) {
    Eq eq(c.rate);
    Settings s;
    s.on = true;
    s.bands[c.band] = c.gain;
    // 60 steps cover 15 dB, more than the largest gain used here, so the glide is over before
    // measuring starts.
    for (int i = 0; i < 60; ++i) eq.update(s);
    ASSERT_EQ(eq.gain(c.band), c.gain);
    const double f = audio::eq::FREQUENCIES[c.band];
    double sum_in = 0, sum_out = 0;
    // The first second lets the filter settle from its empty state and isn't counted, since that
    // transient would distort the ratio.
    for (uint32_t n = 0; n < 2 * c.rate; ++n) {
      float x = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * f * n / c.rate));
      float l = x, r = x;
      eq.process(l, r);
      // Both channels get the same input, so any difference means that their filter states got
      // mixed up.
      EXPECT_EQ(l, r);
      if (n >= c.rate) sum_in += double(x) * x, sum_out += double(l) * l;  // settled second
    }
    // The factor is 10 and not 20 because the sums are of squares, that is energy and not
    // amplitude.
    double db = 10 * std::log10(sum_out / sum_in);
    EXPECT_NEAR(db, c.gain, 0.1) << "band " << c.band << " at " << c.rate;
  }
}

// Away from the centre the response follows the cookbook peaking filter with Q = 1.4: the
// measured gain half an octave and an octave either side matches that filter's magnitude
// (computed here in double precision), so a wrong bandwidth shows even where the centre
// gain is right.
TEST(EqFilter, BandwidthIsThatOfQ14) {
  // Computes the filter's magnitude at f, with z standing for a delay of one sample. a is the
  // square root of the linear gain, hence the division by 40. It multiplies alpha above and
  // divides it below, so at the centre the ratio is a squared, the full gain.
  auto expected_db = [](double f0, double gain, double rate, double f) {
    const double a = std::pow(10.0, gain / 40), w0 = 2 * std::numbers::pi * f0 / rate;
    const double alpha = std::sin(w0) / (2 * 1.4), c = std::cos(w0);
    const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    const auto num = (1 + alpha * a) + (-2 * c) * z + (1 - alpha * a) * z * z;
    const auto den = (1 + alpha / a) + (-2 * c) * z + (1 - alpha / a) * z * z;
    return 20 * std::log10(std::abs(num / den));
  };
  const uint32_t rate = 48000;
  const size_t band = 4;  // 1 kHz
  const float gain = 12;
  const double f0 = audio::eq::FREQUENCIES[band];
  Settings s;
  s.on = true;
  s.bands[band] = gain;
  // With a centre of 1 kHz these are 500, about 707, about 1414 and 2000 Hz.
  for (double octaves : {-1.0, -0.5, 0.5, 1.0}) {
    // A new filter for each frequency, so nothing of the previous sine is left in its state.
    Eq eq(rate);
    for (int i = 0; i < 60; ++i) eq.update(s);
    const double f = f0 * std::pow(2.0, octaves);
    double sum_in = 0, sum_out = 0;
    for (uint32_t n = 0; n < 2 * rate; ++n) {
      float x = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * f * n / rate));
      float l = x, r = x;
      eq.process(l, r);
      if (n >= rate) sum_in += double(x) * x, sum_out += double(l) * l;
    }
    const double want = expected_db(f0, gain, rate, f);
    ASSERT_GT(want, 2.0);  // well inside the band, where Q matters
    ASSERT_LT(want, 10.0);
    EXPECT_NEAR(10 * std::log10(sum_out / sum_in), want, 0.1) << octaves << " octaves";
  }
}

TEST(EqFilter, StateThatOverflowedIsReset) {
  Eq eq(48000);
  Settings s;
  s.on = true;
  s.bands[0] = 12;
  for (int i = 0; i < 48; ++i) eq.update(s);
  // The largest float is about 3.4e38, so a boost of 12 dB, roughly four times the amplitude, can
  // push this input out of range. The loop feeds each output back in as the next input.
  float l = 3e38f, r = 3e38f;
  for (int i = 0; i < 4; ++i) eq.process(l, r);
  l = r = 0.1f;
  eq.process(l, r);
  ASSERT_FALSE(std::isfinite(l)) << "the huge input should have overflowed the filter";
  // The filter feeds on its past output, so without this call one non-finite value would spoil the
  // quiet frames that follow.
  eq.reset_if_not_finite();
  for (int i = 0; i < 100; ++i) {
    l = r = 0.1f;
    eq.process(l, r);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
  }
}
