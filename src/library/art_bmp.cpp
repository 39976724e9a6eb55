/*
 * Turns the bytes of a bitmap file into RGB rows running top to bottom. The decoder settles size,
 * depth, compression and channel masks from the headers, then reads the palette, and only then
 * allocates the picture. Run-length data is first expanded to one palette index per pixel and
 * coloured afterwards; other data is read straight from the stored rows. Both routes turn
 * bottom-up storage over as they write. The small byte readers check no bounds, so each use
 * depends on a size test made before it.
 */
#include "library/art_bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace library::art::bmp {
namespace {

// Little-endian; the caller must know that b holds at + 2 bytes. The inner cast to uint8_t comes
// first because char may be signed: a byte 0xFF would otherwise widen to 0xFFFFFFFF and fill the
// upper bits.
uint32_t u16(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
}
uint32_t u32(std::string_view b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m = 0) : mask(m) {
    // A zero mask keeps max at 0, since countr_zero would give 32 and shifting by that is
    // undefined. For 0x7C00 the shift is 10 and max is 31.
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  uint8_t get(uint32_t v) const {
    // An absent channel reads as 0, which also avoids dividing by zero. The product is taken in 64
    // bits because a wide field times 255 can exceed 32. With max 31, a field of 16 gives 131 and
    // 31 gives 255.
    if (!max) return 0;
    return uint8_t(uint64_t((v & mask) >> shift) * 255 / max);
  }
};

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

// Expands RLE8 or RLE4 data into one palette index per pixel, rows bottom-up as stored.
// Pixels the data skips (deltas, early line or bitmap ends) keep index 0; runs past a
// row's end are clipped; data that ends without the end-of-bitmap mark leaves the rest.
std::vector<uint8_t> expand_rle(std::string_view data, uint64_t w, uint64_t h, bool four) {
  std::vector<uint8_t> idx(size_t(w * h), 0);
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t n = data.size();
  size_t at = 0;
  uint64_t x = 0, y = 0;  // y counts rows from the bottom
  // Moves x on even when the pixel falls outside the picture, so a literal run past the row's end
  // loses those pixels without disturbing its byte count.
  auto put = [&](uint8_t v) {
    if (x < w && y < h) idx[size_t(y * w + x)] = v;
    ++x;
  };
  // Every command takes two bytes, so a lone last byte is ignored.
  while (at + 1 < n && y < h) {
    const uint8_t count = p[at], value = p[at + 1];
    at += 2;
    if (count > 0) {
      // For RLE4 the two halves of the byte alternate, high one first: count 5 with value 0x3A
      // writes 3, 10, 3, 10, 3.
      for (unsigned i = 0; i < count && x < w; ++i)
        put(four ? uint8_t(i % 2 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (at + 1 >= n) break;
      // Both steps are unsigned, so a delta moves only right and up, never back over written
      // pixels.
      x += p[at];
      y += p[at + 1];
      at += 2;
    } else {  // a literal run of `value` pixels, padded to an even number of bytes
      // RLE4 packs two pixels into a byte: 5 pixels take 3 bytes plus one of padding, so `at`
      // moves by 4.
      const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
      if (at + bytes > n) break;
      for (unsigned i = 0; i < value; ++i)
        put(four ? uint8_t(i % 2 ? p[at + i / 2] & 15 : p[at + i / 2] >> 4) : p[at + i]);
      at += bytes + (bytes & 1);
    }
  }
  return idx;
}

}  // namespace

std::optional<Pixels> decode(std::string_view b, uint64_t pixel_cap) {
  // 26 bytes are the 14-byte file header and the smallest accepted info header of 12, enough for
  // the fixed reads up to the 12-byte branch.
  if (b.size() < 26 || b.substr(0, 2) != "BM") return std::nullopt;
  const uint32_t offset = u32(b, 10);
  const uint32_t header = u32(b, 14);
  int64_t width, height;
  uint32_t bpp, compression = BI_RGB, colors_used = 0;
  size_t palette_at = 14 + size_t(header), entry = 4;
  std::array<uint32_t, 3> masks{};
  if (header == 12) {
    width = u16(b, 18);
    height = u16(b, 20);
    bpp = u16(b, 24);
    entry = 3;
  } else if (header >= 40 && header <= 4096) {
    if (b.size() < 14 + size_t(header)) return std::nullopt;
    // The casts keep the sign: a negative height marks rows stored from the top down.
    width = int32_t(u32(b, 18));
    height = int32_t(u32(b, 22));
    bpp = u16(b, 28);
    compression = u32(b, 30);
    colors_used = u32(b, 46);
    if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
      size_t masks_at = 54;
      // After a 40-byte header the masks stand between header and palette, so the palette moves by
      // three or four masks of 4 bytes. With a longer header the same offset 54 lies within the
      // header and the palette stays put.
      if (header == 40) palette_at += compression == BI_BITFIELDS ? 12 : 16;
      if (b.size() < masks_at + 12) return std::nullopt;
      masks = {u32(b, masks_at), u32(b, masks_at + 4), u32(b, masks_at + 8)};
    }
  } else {
    return std::nullopt;
  }
  const bool top_down = height < 0;
  if (height == INT32_MIN) return std::nullopt;
  // height has 64 bits, so negating it is exact; the row order lives on in top_down.
  if (top_down) height = -height;
  // Both sides are below 2^31 by now, so their product cannot overflow 64 bits.
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > pixel_cap)
    return std::nullopt;

  const bool paletted = bpp == 1 || bpp == 4 || bpp == 8;
  // The run-length kind must match the depth. RLE4 at 8 bits leaves this false and is refused by
  // the paletted branch below.
  const bool rle = (compression == BI_RLE8 && bpp == 8) || (compression == BI_RLE4 && bpp == 4);
  if (rle) {
    if (top_down) return std::nullopt;  // run-length bitmaps are always stored bottom-up
  } else if (paletted || bpp == 24) {
    if (compression != BI_RGB) return std::nullopt;
  } else if (bpp == 16 || bpp == 32) {
    if (compression == BI_RGB)
      masks = bpp == 16 ? std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                        : std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
    else if (compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
      return std::nullopt;
  } else {
    return std::nullopt;
  }

  std::vector<std::array<uint8_t, 3>> palette;
  if (paletted) {
    uint64_t count = colors_used ? colors_used : (1u << bpp);
    // A count above what the depth can index is cut: 300 colours at 4 bits become 16. A smaller
    // count stands, and pixels pointing past it come out black.
    count = std::min<uint64_t>(count, 1u << bpp);
    if (palette_at + count * entry > b.size()) return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
      size_t at = palette_at + size_t(i) * entry;
      // Entries are stored blue, green, red.
      palette.push_back({uint8_t(b[at + 2]), uint8_t(b[at + 1]), uint8_t(b[at])});
    }
  }

  const uint64_t w = uint64_t(width), h = uint64_t(height);
  if (rle) {
    // An offset equal to the size passes: the expansion then gets no data and every pixel has
    // index 0.
    if (offset > b.size()) return std::nullopt;
    const auto idx = expand_rle(b.substr(offset), w, h, bpp == 4);
    Pixels out;
    out.width = uint32_t(w);
    out.height = uint32_t(h);
    out.rgb.resize(size_t(w * h * 3));
    for (uint64_t y = 0; y < h; ++y) {
      const uint8_t* row = &idx[size_t((h - 1 - y) * w)];
      uint8_t* dest = &out.rgb[size_t(y * w * 3)];
      for (uint64_t x = 0; x < w; ++x, dest += 3) {
        if (row[x] < palette.size()) {
          dest[0] = palette[row[x]][0];
          dest[1] = palette[row[x]][1];
          dest[2] = palette[row[x]][2];
        } else {
          dest[0] = dest[1] = dest[2] = 0;
        }
      }
    }
    return out;
  }
  // Rows are padded to 4 bytes. Three pixels of 24 bits are 72 bits, so stride is 12 while
  // last_row is 9.
  const uint64_t stride = (uint64_t(bpp) * w + 31) / 32 * 4;
  const uint64_t last_row = (uint64_t(bpp) * w + 7) / 8;  // the last row may lack its padding
  // The offset is tested first so that the subtraction cannot wrap.
  if (offset > b.size() || (h - 1) * stride + last_row > b.size() - offset) return std::nullopt;

  const Channel r(masks[0]), g(masks[1]), bl(masks[2]);
  Pixels out;
  out.width = uint32_t(w);
  out.height = uint32_t(h);
  out.rgb.resize(size_t(w * h * 3));
  for (uint64_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(b.data()) + offset +
                      (top_down ? y : h - 1 - y) * stride;
    uint8_t* dest = &out.rgb[size_t(y * w * 3)];
    for (uint64_t x = 0; x < w; ++x, dest += 3) {
      if (paletted) {
        uint32_t bit = uint32_t(x * bpp);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 gives bit 4 and shift 0,
        // the low half; at 1 bit, x = 10 reads byte 1 with shift 5.
        uint32_t idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (idx < palette.size()) {
          dest[0] = palette[idx][0];
          dest[1] = palette[idx][1];
          dest[2] = palette[idx][2];
        } else {
          dest[0] = dest[1] = dest[2] = 0;
        }
      } else if (bpp == 24) {
        const uint8_t* p = row + x * 3;
        dest[0] = p[2];
        dest[1] = p[1];
        dest[2] = p[0];
      } else {
        const uint8_t* p = row + x * (bpp / 8);
        uint32_t v = bpp == 16 ? uint32_t(p[0] | p[1] << 8)
                               : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                     uint32_t(p[3]) << 24;
        dest[0] = r.get(v);
        dest[1] = g.get(v);
        dest[2] = bl.get(v);
      }
    }
  }
  return out;
}

}  // namespace library::art::bmp
