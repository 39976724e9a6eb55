// Pictures of one red colour and any size, in memory: a few bytes for many pixels, written
// row by row so the writer never holds the picture (for the memory caps of logos and covers).
#pragma once

#include <cstdint>
#include <string>

namespace tagfix {

std::string png_plain(uint32_t w, uint32_t h, bool alpha);
std::string jpeg_plain(uint32_t w, uint32_t h);
std::string gif_plain(uint32_t w, uint32_t h);
std::string webp_plain(uint32_t w, uint32_t h);

}  // namespace tagfix
