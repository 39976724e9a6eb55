// EQ library files (".eqf", header "Winamp EQ library file v1.1"): a 31-byte header and
// 268-byte preset records (a 257-byte zero-filled UTF-8 name, ten band bytes from 60 Hz
// up, one preamp byte). A byte maps +12 dB (0) to -12 dB (63).
//
// Pure functions, any thread. `read` throws `audio::eq::Error` whose
// `what()` is the text for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/eq.h"

namespace audio::eq::eqf {

constexpr std::string_view HEADER = "Winamp EQ library file v1.1\x1A\x21\x2D\x2D";
constexpr size_t RECORD_SIZE = 268;
constexpr size_t NAME_SIZE = 257;  // the last name byte is always 0 when written

// The byte for a gain in dB: limited to -12 .. +12 first (NaN counts as 0 dB, so it gives
// 31; infinities give the ends), then 64 - round(gain / 12 x 31.5 + 32.5).
uint8_t to_byte(float gain);

// The gain a byte stands for: bytes above 63 read as 63; a gain of magnitude below
// 0.25 dB reads as 0; any other is rounded to 0.1 dB.
float from_byte(uint8_t byte);

// The presets of a file, in order, each with builtin = false; an empty or blank name reads
// as "Imported". Trailing bytes after the last whole record are ignored.
// Throws Error "This isn't an equalizer preset file (.eqf)" when the header is missing
// and "The preset file is empty" when no whole record follows it.
std::vector<Preset> read(std::string_view bytes);

// The file's bytes for the presets. Names are cut to at most 256 bytes without splitting
// a UTF-8 character.
std::string write(const std::vector<Preset>& presets);

}  // namespace audio::eq::eqf
