/*
 * Checks how equalizer presets become .eqf bytes and come back. A file is a 31-byte header
 * followed by 268-byte records; the tests build such files with record(), pass them to read() and
 * compare names, gains and refusals. Each gain is squeezed into one byte, so the round trips
 * expect rounded values. The last test reads pseudo-random records and checks only limits that
 * hold whatever the bytes are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/eqf.h"
#include "util/text.h"
#include "support/support.h"

namespace eqf = audio::eq::eqf;
using audio::eq::Error;
using audio::eq::Preset;

namespace {

std::string error_of(std::string_view bytes) {
  try {
    eqf::read(bytes);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Lays out one record: the zero-padded name in bytes 0 to 256, ten equal band bytes at 257 to 266
// and the preamp at 267. Name bytes past 257 would be overwritten by the gains.
std::string record(std::string_view name, uint8_t band_byte, uint8_t preamp_byte) {
  std::string r(eqf::RECORD_SIZE, '\0');
  r.replace(0, name.size(), name);
  for (size_t b = 0; b < 10; ++b) r[257 + b] = static_cast<char>(band_byte);
  r[267] = static_cast<char>(preamp_byte);
  return r;
}

}  // namespace

TEST(Eqf, GainsToBytesAndBack) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float INF = std::numeric_limits<float>::infinity();
  // The figures fit 12 - byte * 24 / 63, rounded to tenths: gain 8 falls on 10.5 and is stored as
  // 10, which gives 8.19 and reads as 8.2. Bytes 31 and 32 straddle zero and both read as 0. Gains
  // beyond 12 either way are clamped, and NaN is stored as the flat 31.
  struct Case {
    float gain;
    int byte;
    float back;
  } cases[] = {
      {12, 0, 12.0f},    {8, 10, 8.2f},     {6, 16, 5.9f},      {1, 29, 1.0f},   {0, 31, 0},
      {-0.5f, 33, -0.6f}, {-3, 39, -2.9f},  {-6, 47, -5.9f},    {-12, 63, -12.0f}, {0.2f, 31, 0},
      {20, 0, 12.0f},    {-40, 63, -12.0f}, {NaN, 31, 0},       {INF, 0, 12.0f}, {-INF, 63, -12.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eqf::to_byte(c.gain), c.byte) << c.gain;
    EXPECT_EQ(eqf::from_byte(static_cast<uint8_t>(c.byte)), c.back) << c.byte;
  }
  EXPECT_EQ(eqf::from_byte(32), 0.0f);
  for (int b = 64; b < 256; ++b) EXPECT_EQ(eqf::from_byte(static_cast<uint8_t>(b)), -12.0f) << b;
}

TEST(Eqf, ReadRefusesWhatIsNotAPresetFile) {
  const std::string header(eqf::HEADER);
  EXPECT_EQ(error_of(""), "This isn't an equalizer preset file (.eqf)");
  EXPECT_EQ(error_of(header.substr(0, 30)), "This isn't an equalizer preset file (.eqf)");
  // A complete record follows, so only the changed header can cause the refusal.
  EXPECT_EQ(error_of("Winamp EQ library file v1.0" + header.substr(27) + record("x", 31, 31)),
            "This isn't an equalizer preset file (.eqf)");
  EXPECT_EQ(error_of(header), "The preset file is empty");
  EXPECT_EQ(error_of(header + std::string(267, 'a')), "The preset file is empty");
}

TEST(Eqf, ReadNamesAndValues) {
  const std::string header(eqf::HEADER);
  // The length 15 keeps the zero byte inside the literal; the name ends there and loses its outer
  // blanks. The last 100 bytes are less than a record and are ignored.
  std::string file = header + record("", 10, 63) + record(std::string("  Warm \0garbage", 15), 0, 31) +
                     record("Caf\xC3\xA9 \xFF", 31, 31) + std::string(100, 'z');
  auto presets = eqf::read(file);
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0].name, "Imported");
  EXPECT_EQ(presets[0].bands[0], 8.2f);
  EXPECT_EQ(presets[0].preamp, -12.0f);
  EXPECT_EQ(presets[1].name, "Warm");
  EXPECT_EQ(presets[1].bands[9], 12.0f);
  EXPECT_EQ(presets[2].name, "Caf\xC3\xA9 \xEF\xBF\xBD");
  for (const auto& p : presets) EXPECT_FALSE(p.builtin);

  // A name that fills all 257 bytes, with no zero byte at all, is read whole.
  auto full = eqf::read(header + record(std::string(257, 'n'), 31, 31));
  EXPECT_EQ(full[0].name, std::string(257, 'n'));
}

TEST(Eqf, WriteCutsNamesAndRoundTrips) {
  Preset long_ascii{std::string(300, 'a'), 0, {}, false};
  // 255 letters and a two-byte character: cutting at 256 would split it.
  Preset long_utf8{std::string(255, 'b') + "\xC3\xA9", 0, {}, false};
  Preset values{"Values", -3, {12, 8, 6, 1, 0, -0.5f, -3, -6, -12, 0.2f}, true};
  const std::string bytes = eqf::write({long_ascii, long_utf8, values});
  ASSERT_EQ(bytes.size(), 31u + 3 * 268);
  EXPECT_EQ(bytes.substr(0, 31), eqf::HEADER);
  // At most 256 name bytes are written, so the 257th stays zero.
  EXPECT_EQ(bytes.substr(31, 257), std::string(256, 'a') + '\0');
  EXPECT_EQ(bytes.substr(31 + 268, 257), std::string(255, 'b') + std::string(2, '\0'));
  const std::string rec = bytes.substr(31 + 2 * 268, 268);
  EXPECT_EQ(rec.substr(0, 7), std::string("Values\0", 7));
  const uint8_t want[11] = {0, 10, 16, 29, 31, 33, 39, 47, 63, 31, 39};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(static_cast<uint8_t>(rec[257 + i]), want[i]) << i;

  auto back = eqf::read(bytes);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].name, std::string(256, 'a'));
  EXPECT_EQ(back[1].name, std::string(255, 'b'));
  EXPECT_EQ(back[2].bands, (std::array<float, 10>{12, 8.2f, 5.9f, 1, 0, -0.6f, -2.9f, -5.9f, -12, 0}));
  EXPECT_EQ(back[2].preamp, -2.9f);
  EXPECT_FALSE(back[2].builtin);

  // The built-in presets survive a round trip to within the file's resolution.
  auto builtin = audio::eq::builtin();
  auto again = eqf::read(eqf::write(builtin));
  ASSERT_EQ(again.size(), builtin.size());
  for (size_t i = 0; i < builtin.size(); ++i) {
    EXPECT_EQ(again[i].name, builtin[i].name);
    // Half a byte step is 0.19 and rounding to tenths adds at most 0.05, so gains not snapped to
    // zero stay within 0.25.
    for (size_t b = 0; b < 10; ++b) EXPECT_NEAR(again[i].bands[b], builtin[i].bands[b], 0.25) << builtin[i].name;
  }
}

TEST(Eqf, AnyRecordBytesReadAsSafeValues) {
  // The fixed seed repeats the same bytes on each run; it must not be zero, where xorshift would
  // stick.
  uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return static_cast<char>(x & 0xFF);
  };
  for (int round = 0; round < 50; ++round) {
    std::string file(eqf::HEADER);
    // Leaves a partial record after the three full ones: round 8 gives 296 % 268 = 28 stray bytes.
    const size_t extra = static_cast<size_t>(round) * 37;
    for (size_t i = 0; i < 3 * eqf::RECORD_SIZE + extra % eqf::RECORD_SIZE; ++i) file += next();
    const auto presets = eqf::read(file);
    ASSERT_EQ(presets.size(), 3u);
    for (const auto& p : presets) {
      EXPECT_TRUE(util::is_utf8(p.name));
      EXPECT_FALSE(p.name.empty());
      for (float g : p.bands) {
        EXPECT_TRUE(g >= -12 && g <= 12) << g;
        EXPECT_EQ(eqf::from_byte(eqf::to_byte(g)), g) << "values read are stable under a rewrite";
      }
    }
  }
}
