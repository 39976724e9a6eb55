// Cover pictures as pixels: decoding by magic bytes, the thumbnail's scaling and its JPEG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library::art {

// An image in 8-bit RGB, rows top to bottom, 3 bytes per pixel, no padding. `alpha`, when
// not empty, holds one byte of coverage per pixel and `rgb` is then the straight (not
// premultiplied) colour; empty means opaque.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> alpha;
};

// Pictures declaring more pixels than this are refused before any pixel buffer is made.
// Real covers stay far below it; a small file declaring a huge image cannot make us
// allocate gigabytes.
inline constexpr uint64_t PIXEL_CAP = 50'000'000;

enum class Format { Png, Jpeg, Gif, Bmp, Webp };

// The format the leading bytes name (PNG, JPEG, GIF, BMP, WebP), or none.
std::optional<Format> sniff(std::string_view bytes);

// Decodes a picture chosen by its magic bytes. None for an unknown format, a damaged or
// truncated file, zero or more than `pixel_cap` pixels (refused before any pixel buffer
// is made). Alpha is dropped; animated GIF and
// WebP give their first frame. Never throws except std::bad_alloc; thread-safe; silent.
//
// With a `box`, the picture comes back already shrunk to fit within box by box
// (`fit_within`), decoded at that size where the format allows: JPEG through the decoder's
// own scaling, still WebP through libwebp's, PNG and GIF row by row into a box filter, so
// memory follows the thumbnail and not the picture (interlaced PNG, animated WebP and BMP
// are decoded whole within the cap, then shrunk). Each caller passes the cap it can
// afford: station logos far below covers.
std::optional<Image> decode(std::string_view bytes, uint64_t pixel_cap = PIXEL_CAP, uint32_t box = 0);
// The same, keeping transparency: PNG, GIF and WebP pictures with any transparency come
// with `alpha` (a GIF's transparent index is coverage 0); the others are opaque.
std::optional<Image> decode_with_alpha(std::string_view bytes, uint64_t pixel_cap = PIXEL_CAP, uint32_t box = 0);

// The largest size within `box` by `box` with the image's proportions (each side at least
// 1 pixel). Images that already fit keep their size: thumbnails are never enlarged.
std::pair<uint32_t, uint32_t> fit_within(uint32_t width, uint32_t height, uint32_t box);

// Resamples with a triangle filter (bilinear, widened when shrinking so every source pixel
// counts). Both sizes must be at least 1. Colour is weighted by alpha, so transparent
// pixels lend no colour to their neighbours.
Image resize(const Image& image, uint32_t width, uint32_t height);

// Baseline JPEG of the image at the encoder's default quality (75), or none on failure.
std::optional<std::string> encode_jpeg(const Image& image);

}  // namespace library::art
