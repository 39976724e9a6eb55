/*
 * Turns equalizer presets into the bytes of a preset library file and back. Reading checks the
 * header, cuts the rest into fixed-size records and sends each gain byte through `from_byte`;
 * writing builds the same layout with `to_byte`. Gains come back only to the nearest of 64 steps,
 * so a round trip can shift them slightly.
 */
#include "audio/eqf.h"

#include <algorithm>
#include <cmath>

#include "util/text.h"

namespace audio::eq::eqf {

uint8_t to_byte(float gain) {
  // Clamp before converting so no float-to-integer conversion is ever out of range.
  const float g = std::isnan(gain) ? 0.0f : std::clamp(gain, -MAX_DB, MAX_DB);
  // +12 dB gives 64, so byte 0; 0 dB gives 32.5, which rounds away from zero to 33, so byte 31;
  // -12 dB gives 1, so byte 63.
  const float v = std::round(g / 12.0f * 31.5f + 32.5f);
  return static_cast<uint8_t>(64 - static_cast<int>(v));
}

float from_byte(uint8_t byte) {
  const int v = std::min<int>(byte, 63);
  const float gain = (static_cast<float>(64 - v) - 32.5f) / 31.5f * 12.0f;
  // Bytes 31 and 32 lie half a step either side of zero (about +0.19 and -0.19 dB), so both read
  // as flat.
  if (std::fabs(gain) < 0.25f) return 0.0f;
  return std::round(gain * 10.0f) / 10.0f;
}

std::vector<Preset> read(std::string_view bytes) {
  if (bytes.size() < HEADER.size() || bytes.substr(0, HEADER.size()) != HEADER)
    throw Error("This isn't an equalizer preset file (.eqf)");
  // The header check above keeps this subtraction from wrapping below zero.
  const size_t n = (bytes.size() - HEADER.size()) / RECORD_SIZE;
  if (n == 0) throw Error("The preset file is empty");
  std::vector<Preset> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view rec = bytes.substr(HEADER.size() + i * RECORD_SIZE, RECORD_SIZE);
    std::string_view raw = rec.substr(0, NAME_SIZE);
    // Without a zero byte `find` gives npos, and the whole field is the name.
    raw = raw.substr(0, raw.find('\0'));
    const std::string decoded = util::utf8_lossy(raw);
    Preset p;
    p.name = std::string(util::trim(decoded));
    if (p.name.empty()) p.name = "Imported";
    for (size_t b = 0; b < BANDS; ++b)
      p.bands[b] = from_byte(static_cast<uint8_t>(rec[NAME_SIZE + b]));
    p.preamp = from_byte(static_cast<uint8_t>(rec[NAME_SIZE + BANDS]));
    out.push_back(std::move(p));
  }
  return out;
}

std::string write(const std::vector<Preset>& presets) {
  std::string out(HEADER);
  out.reserve(HEADER.size() + presets.size() * RECORD_SIZE);
  for (const auto& p : presets) {
    size_t len = p.name.size();
    if (len > NAME_SIZE - 1) {
      // `name[len]` is the first byte left out: with a two-byte character at 255 and 256, `len`
      // steps from 256 to 255 and the character goes whole.
      len = NAME_SIZE - 1;
      // Back up to the first byte of a character the cut would split.
      while (len > 0 && (static_cast<unsigned char>(p.name[len]) & 0xC0) == 0x80) --len;
    }
    std::string rec(RECORD_SIZE, '\0');
    rec.replace(0, len, p.name, 0, len);
    for (size_t b = 0; b < BANDS; ++b) rec[NAME_SIZE + b] = static_cast<char>(to_byte(p.bands[b]));
    rec[NAME_SIZE + BANDS] = static_cast<char>(to_byte(p.preamp));
    out += rec;
  }
  return out;
}

}  // namespace audio::eq::eqf
