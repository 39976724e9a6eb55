// A PNG read back by pixel, for gui tests that check drawn looks at exact positions.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

struct Surface {
  explicit Surface(const std::filesystem::path& png) : s(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Surface() { cairo_surface_destroy(s); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(s); }
  int height() const { return cairo_image_surface_get_height(s); }
  uint32_t argb(int x, int y) const {
    cairo_surface_flush(s);
    const auto* row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
  // 0xRRGGBB of an opaque pixel (cairo keeps native-endian premultiplied ARGB).
  uint32_t rgb(int x, int y) const { return argb(x, y) & 0xffffff; }
  bool opaque(int x, int y) const {
    return cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 || (argb(x, y) >> 24) == 0xff;
  }
  cairo_surface_t* s;
};

// "rrggbb" of a 0xRRGGBB colour, for failure messages.
inline std::string hex(uint32_t rgb) {
  char b[8];
  std::snprintf(b, sizeof b, "%06x", rgb);
  return b;
}

}  // namespace testsupport
