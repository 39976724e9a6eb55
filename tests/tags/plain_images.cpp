/*
 * Encodes a solid red picture (200, 0, 0) in four formats and returns the encoded file as a
 * string. PNG, JPEG and GIF prepare a single row and hand it over `h` times, so their pixel buffer
 * grows with the width alone; the WebP call takes the whole picture at once. For the first three,
 * the bytes are complete only after the library's finishing call.
 */
#include "tags/plain_images.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tagfix {

std::string png_plain(uint32_t w, uint32_t h, bool alpha) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng delivers the encoded bytes in pieces through this pointer, so `out` must outlive the
  // write struct.
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(w) * (alpha ? 4 : 3), 0);
  for (size_t x = 0; x < w; ++x) {
    row[x * (alpha ? 4 : 3)] = 200;  // red, half covering when there is alpha
    if (alpha) row[x * 4 + 3] = 128;
  }
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string jpeg_plain(uint32_t w, uint32_t h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  // Must be set before jpeg_set_defaults, which chooses the file's own colour space from it.
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (size_t x = 0; x < w; ++x) row[x * 3] = 200;
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // `buf` and `size` are final only after this call. libjpeg allocates `buf` with malloc, hence
  // the plain free below.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

std::string gif_plain(uint32_t w, uint32_t h) {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int n) {
    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data), size_t(n));
    return n;
  }, &err);
  // Index 0 is the red that the lines use. The second entry is needed because a GIF colour table
  // holds a power of two entries, at least two.
  GifColorType colours[2] = {{200, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, int(w), int(h), 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr);
  std::vector<GifPixelType> line(w, 0);
  for (uint32_t y = 0; y < h; ++y) EGifPutLine(gif, line.data(), int(w));
  // Writes the trailer and releases `gif`. The screen descriptor made its own copy of `map`, so
  // that is freed separately.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::string webp_plain(uint32_t w, uint32_t h) {
  // Three bytes a pixel are held here: 3000 by 3000 takes 27 MB in the calling process.
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 0);
  for (size_t i = 0; i < size_t(w) * h; ++i) rgb[i * 3] = 200;
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGB(rgb.data(), int(w), int(h), int(w) * 3, &out);
  std::string s(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return s;
}

}  // namespace tagfix
