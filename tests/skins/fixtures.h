// Writers for skin test fixtures: BMP files in the layouts classic tools wrote, and ZIP
// archives written by libzip with helpers that patch their headers afterwards.
#pragma once

#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace skin_fixtures {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline void put16(std::string& s, uint32_t v) {
  s += char(v & 255);
  s += char(v >> 8 & 255);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

enum class Layout { Rgb24, Rgb24TopDown, Argb32ZeroFourth, Pal8, Pal4, Pal1, Rle8, Rle4 };

// A BMP of the picture (rows top to bottom). Paletted layouts index `palette` with
// `index`; direct layouts take the colours of the palette entries those indices name.
inline std::string bmp(Layout layout, uint32_t w, uint32_t h, const std::vector<uint8_t>& index,
                       const std::vector<Rgb>& palette) {
  uint32_t bpp = 24, compression = 0;
  bool top_down = false;
  switch (layout) {
    case Layout::Rgb24: break;
    case Layout::Rgb24TopDown: top_down = true; break;
    case Layout::Argb32ZeroFourth: bpp = 32; break;
    case Layout::Pal8: bpp = 8; break;
    case Layout::Pal4: bpp = 4; break;
    case Layout::Pal1: bpp = 1; break;
    case Layout::Rle8: bpp = 8, compression = 1; break;
    case Layout::Rle4: bpp = 4, compression = 2; break;
  }
  const bool paletted = bpp <= 8;
  std::string pixels;
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t y = top_down ? r : h - 1 - r;  // stored row -> picture row
    const uint8_t* row = &index[size_t(y) * w];
    std::string line;
    if (compression == 1) {
      // A run for the first two pixels when equal, the rest as a literal or runs of one.
      uint32_t x = 0;
      while (x < w) {
        uint32_t run = 1;
        while (x + run < w && row[x + run] == row[x] && run < 255) ++run;
        if (run >= 2 || w - x < 3) {
          line += char(run), line += char(row[x]);
          x += run;
        } else {
          uint32_t n = std::min<uint32_t>(w - x, 255);
          line += char(0), line += char(n);
          for (uint32_t i = 0; i < n; ++i) line += char(row[x + i]);
          if (n & 1) line += char(0);
          x += n;
        }
      }
      line += char(0), line += char(0);  // end of line
    } else if (compression == 2) {
      // Pairs of pixels as runs of two (or one at the end), alternating high and low.
      for (uint32_t x = 0; x < w; x += 2) {
        const uint32_t n = std::min<uint32_t>(2, w - x);
        const uint8_t hi = row[x], lo = n == 2 ? row[x + 1] : 0;
        line += char(n), line += char(hi << 4 | lo);
      }
      line += char(0), line += char(0);
    } else {
      for (uint32_t x = 0; x < w; ++x) {
        if (paletted) continue;
        const Rgb& c = palette.at(row[x]);
        line += char(c.b), line += char(c.g), line += char(c.r);
        if (bpp == 32) line += char(0);
      }
      if (paletted) {
        line.assign((w * bpp + 7) / 8, '\0');
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t bit = x * bpp;
          line[bit / 8] = char(uint8_t(line[bit / 8]) | row[x] << (8 - bpp - bit % 8));
        }
      }
      while (line.size() % 4) line += '\0';
    }
    pixels += line;
  }
  if (compression) pixels += std::string("\0\1", 2);  // end of bitmap
  std::string pal;
  if (paletted)
    for (const Rgb& c : palette) pal += char(c.b), pal += char(c.g), pal += char(c.r), pal += char(0);
  std::string out = "BM";
  put32(out, uint32_t(14 + 40 + pal.size() + pixels.size()));
  put32(out, 0);
  put32(out, uint32_t(14 + 40 + pal.size()));
  put32(out, 40);
  put32(out, w);
  put32(out, top_down ? uint32_t(-int32_t(h)) : h);
  put16(out, 1);
  put16(out, bpp);
  put32(out, compression);
  put32(out, uint32_t(pixels.size()));
  put32(out, 2835), put32(out, 2835);
  put32(out, paletted ? uint32_t(palette.size()) : 0);
  put32(out, 0);
  return out + pal + pixels;
}

// A BMP header (RLE8) declaring w by h pixels, with a body that only ends the bitmap.
inline std::string rle8_declaring(uint32_t w, uint32_t h) {
  std::string out = "BM";
  const std::string pal(4, '\0'), body("\0\1", 2);
  put32(out, uint32_t(14 + 40 + pal.size() + body.size()));
  put32(out, 0);
  put32(out, uint32_t(14 + 40 + pal.size()));
  put32(out, 40);
  put32(out, w);
  put32(out, h);
  put16(out, 1);
  put16(out, 8);
  put32(out, 1);
  put32(out, uint32_t(body.size()));
  put32(out, 0), put32(out, 0), put32(out, 1), put32(out, 0);
  return out + pal + body;
}

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
};

// The archive libzip writes for the entries, in their order.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source");
  for (const auto& e : entries) {
    zip_int64_t i;
    if (e.name.ends_with("/")) {
      i = zip_dir_add(archive, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_RAW);
    } else {
      char* copy = static_cast<char*>(malloc(e.data.size() + 1));
      memcpy(copy, e.data.data(), e.data.size());
      zip_source_t* s = zip_source_buffer(archive, copy, e.data.size(), 1);
      i = zip_file_add(archive, e.name.c_str(), s, ZIP_FL_ENC_RAW);
      if (i >= 0) zip_set_file_compression(archive, zip_uint64_t(i), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (i < 0) throw std::runtime_error("zip_file_add " + e.name);
    zip_file_set_mtime(archive, zip_uint64_t(i), 1'600'000'000, 0);  // the same bytes every time
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string out(size_t(st.size), '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// Header fields that the tests rewrite, as offsets into the local header and the central
// directory record of an entry.
enum class Field { Flags, Crc, Size };

inline size_t find_record(const std::string& zip, const char* signature, size_t name_at, const std::string& name) {
  const size_t length_at = name_at == 30 ? 26 : 28;  // local header : central record
  for (size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
    const size_t len = uint8_t(zip[at + length_at]) | uint8_t(zip[at + length_at + 1]) << 8;
    if (zip.compare(at + name_at, len, name) == 0 && len == name.size()) return at;
  }
  throw std::runtime_error("no record for " + name);
}

// Sets the field of the entry named `name` in both its local header and its central record.
inline void patch(std::string& zip, const std::string& name, Field field, uint32_t value) {
  const size_t local = find_record(zip, "PK\x03\x04", 30, name);
  const size_t central = find_record(zip, "PK\x01\x02", 46, name);
  const size_t local_at = field == Field::Flags ? 6 : field == Field::Crc ? 14 : 22;
  const size_t central_at = field == Field::Flags ? 8 : field == Field::Crc ? 16 : 24;
  auto set = [&](size_t at, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) zip[at + i] = char(value >> (8 * i) & 255);
  };
  set(local + local_at, field == Field::Flags ? 2 : 4);
  set(central + central_at, field == Field::Flags ? 2 : 4);
}

inline uint32_t read32(const std::string& zip, size_t at) {
  return uint8_t(zip[at]) | uint8_t(zip[at + 1]) << 8 | uint8_t(zip[at + 2]) << 16 | uint32_t(uint8_t(zip[at + 3])) << 24;
}
inline uint32_t field(const std::string& zip, const std::string& name, Field f) {
  const size_t central = find_record(zip, "PK\x01\x02", 46, name);
  return read32(zip, central + (f == Field::Crc ? 16 : 24));
}

}  // namespace skin_fixtures
