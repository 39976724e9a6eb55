// A small reader of Windows bitmaps (BMP), enough for cover pictures: the core, info and
// later headers; 1, 4 and 8 bits with a palette, run-length encoded 8 and 4 bits (RLE8,
// RLE4, as classic skin tools wrote them), 16 and 32 bits with or without bit fields, 24
// bits; bottom-up and top-down rows. JPEG and PNG inside a BMP are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace library::art::bmp {

struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes per pixel
};

// Decodes a whole BMP file. None when the file is damaged or truncated, or declares zero
// or more than `pixel_cap` pixels (checked before anything is allocated). Alpha is ignored.
std::optional<Pixels> decode(std::string_view file, uint64_t pixel_cap);

}  // namespace library::art::bmp
