/*
 * Recognises a picture by its first bytes, decodes it to RGB with an optional alpha plane, and can
 * resample it or write it out as JPEG. Both public decoders share one path, which picks the
 * format's decoder and, given a box, resizes whatever still exceeds it. PNG, JPEG and GIF rows can
 * be averaged into the thumbnail while they are decoded, and still WebP is scaled by its library.
 * An empty alpha plane means that there is no transparency to apply. The functions that libpng and
 * libjpeg may jump back into keep their buffers in structs owned by the caller.
 */
#include "library/art_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "library/art_bmp.h"

namespace library::art {
namespace {

// The sides come from 32-bit values, so the product cannot overflow. Refusing zero here also
// spares later code divisions by an empty side.
bool too_big(uint64_t w, uint64_t h, uint64_t cap) { return w == 0 || h == 0 || w * h > cap; }

// RGBA pixels into the image: transparent pixels end up on black, the same for every
// format, or with `keep_alpha` the colour stays straight and the alpha goes to its plane
// (left empty when every pixel is opaque).
void take_rgba(const uint8_t* rgba, size_t pixels, Image& img, bool keep_alpha) {
  img.rgb.resize(pixels * 3);
  uint8_t* rgb = img.rgb.data();
  bool opaque = true;
  for (size_t i = 0; i < pixels; ++i) {
    unsigned a = rgba[4 * i + 3];
    opaque = opaque && a == 255;
    // Composing onto black is colour times alpha, with 127 added to round to nearest: 200 at alpha
    // 128 gives 100.
    for (int c = 0; c < 3; ++c)
      rgb[3 * i + c] = keep_alpha ? rgba[4 * i + c] : uint8_t((rgba[4 * i + c] * a + 127) / 255);
  }
  // Only after the whole loop is it known whether some pixel is not opaque, so the plane is filled
  // in a second pass.
  if (keep_alpha && !opaque) {
    img.alpha.resize(pixels);
    for (size_t i = 0; i < pixels; ++i) img.alpha[i] = rgba[4 * i + 3];
  }
}

// Averages rows of pixels, given top to bottom, into an image of the target size (a box
// filter over premultiplied colour), so a picture is shrunk while it is decoded and only
// one source row is ever held. Every source pixel lands in exactly one target pixel.
class Shrinker {
 public:
  // Maps source column x to target x * dw / sw and counts how many land in each: 10 columns into 4
  // give groups of 3, 2, 3 and 2. The target must not be larger than the source on either side, or
  // some target pixels would receive nothing and stay zero.
  Shrinker(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh, bool keep_alpha)
      : sw_(sw), sh_(sh), dw_(dw), dh_(dh), keep_alpha_(keep_alpha), column_(sw), columns_(dw, 0),
        acc_(size_t(dw) * 4, 0) {
    for (uint32_t x = 0; x < sw; ++x) {
      column_[x] = uint32_t(uint64_t(x) * dw / sw);
      ++columns_[column_[x]];
    }
    out_.width = dw;
    out_.height = dh;
    out_.rgb.resize(size_t(dw) * dh * 3);
    alpha_.resize(size_t(dw) * dh);
  }

  // One source row of `channels` (3 or 4) bytes per pixel; rows beyond the height are
  // ignored.
  void add_row(const uint8_t* px, int channels) {
    if (y_ >= sh_) return;
    const uint32_t dy = uint32_t(uint64_t(y_) * dh_ / sh_);
    // Rows come in order, so a new dy means that the previous target row is complete. It must be
    // flushed while row_ still names it and before this row is added to the sums.
    if (dy != row_) flush();
    row_ = dy;
    for (uint32_t x = 0; x < sw_; ++x) {
      const uint8_t* p = px + size_t(x) * size_t(channels);
      const uint32_t a = channels == 4 ? p[3] : 255;
      uint64_t* acc = &acc_[size_t(column_[x]) * 4];
      // Weighting by alpha keeps the hidden colour of transparent pixels out of the average: red
      // at alpha 255 beside green at alpha 0 stays red.
      for (int c = 0; c < 3; ++c) acc[c] += uint64_t(p[c]) * a;
      acc[3] += a;
    }
    ++rows_;
    ++y_;
  }

  // Finishes the last target row, which no later add_row would flush, and moves the result out, so
  // the object is spent afterwards. The alpha plane goes along only if asked for and some pixel is
  // not opaque.
  Image take() {
    flush();
    if (keep_alpha_ && std::any_of(alpha_.begin(), alpha_.end(), [](uint8_t a) { return a != 255; }))
      out_.alpha = std::move(alpha_);
    return std::move(out_);
  }

 private:
  // Turns the sums of target row row_ into bytes and clears them for the next. Here n is the
  // number of source pixels behind one target pixel and acc[3] their summed alpha. Without rows it
  // does nothing, which covers the very first add_row.
  void flush() {
    if (rows_ == 0) return;
    for (uint32_t x = 0; x < dw_; ++x) {
      uint64_t* acc = &acc_[size_t(x) * 4];
      const uint64_t n = uint64_t(columns_[x]) * rows_;
      const size_t pixel = size_t(row_) * dw_ + x;
      const uint64_t a = n ? acc[3] : 0;
      alpha_[pixel] = n ? uint8_t((a + n / 2) / n) : 0;
      for (int c = 0; c < 3; ++c) {
        uint64_t v;
        // Take two source pixels, one of value 200 at alpha 255 and one fully transparent: acc[c]
        // is 51000, a is 255 and n is 2. Straight colour gives 200 with an alpha of 128; composed
        // onto black it gives 100.
        if (keep_alpha_) {
          v = a ? (acc[c] + a / 2) / a : 0;  // straight colour of the covered part
        } else {
          v = n ? (acc[c] / 255 + n / 2) / n : 0;  // transparency composed onto black
        }
        out_.rgb[pixel * 3 + size_t(c)] = uint8_t(std::min<uint64_t>(v, 255));
      }
      std::fill(acc, acc + 4, 0);
    }
    rows_ = 0;
  }

  const uint32_t sw_, sh_, dw_, dh_;
  const bool keep_alpha_;
  std::vector<uint32_t> column_;   // source column -> target column
  std::vector<uint32_t> columns_;  // source columns per target column
  std::vector<uint64_t> acc_;      // premultiplied sums of the target row being filled
  std::vector<uint8_t> alpha_;
  Image out_;
  // y_ is the next source row, row_ the target row being filled, and rows_ the number of source
  // rows summed into it so far.
  uint32_t y_ = 0, row_ = 0, rows_ = 0;
};

// The size a picture is decoded to: its own (box 0), or the largest that fits the box.
std::pair<uint32_t, uint32_t> target_size(uint32_t w, uint32_t h, uint32_t box) {
  return box ? fit_within(w, h, box) : std::pair<uint32_t, uint32_t>{w, h};
}

// A cursor over the encoded bytes. pos never passes bytes.size(), so the subtraction in the read
// callback cannot wrap.
struct PngReader {
  std::string_view bytes;
  size_t pos = 0;
};

// libpng expects exactly n bytes or an error. png_error does not return, so the copy is never
// reached with too little data.
void png_read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (n > r->bytes.size() - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

// Replaces libpng's default handler, which prints the message, and lands at the setjmp in
// png_rows.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

struct PngRows {
  PngReader reader;
  uint64_t cap = 0;
  uint32_t box = 0;
  bool keep_alpha = false;
  bool interlaced = false;  // told to the caller, which decodes those whole
  std::vector<uint8_t> row;
  // Empty until the header has been accepted; holds the finished picture once png_rows returns
  // true.
  std::optional<Shrinker> shrink;
};

// Decodes a non-interlaced PNG row by row into the shrinker. libpng reports errors by
// jumping back here; everything with a destructor lives in `job`, outside this frame.
bool png_rows(PngRows* job) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp first returns 0; an error in a later libpng call comes back here with 1, and the same
  // clean-up serves both that and a failed info struct. png and info are not changed between
  // setjmp and such a jump, so their values still hold after it.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &job->reader, png_read_bytes);
  // Lifts libpng's own limits on the sides, so that the caller's cap on the pixel count decides.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (too_big(w, h, job->cap)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    job->interlaced = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Together these bring the PNG colour types to 8-bit RGBA: palettes, low-depth gray and
  // transparency chunks are expanded, 16-bit samples cut to 8, gray tripled, and an opaque alpha
  // added where there is none. They must come before png_read_update_info, which works out the new
  // row size.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // The row buffer is sized for four bytes a pixel, so a different row size must not reach
  // png_read_row.
  if (png_get_rowbytes(png, info) != size_t(w) * 4) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  auto [tw, th] = target_size(w, h, job->box);
  job->row.resize(size_t(w) * 4);
  job->shrink.emplace(w, h, tw, th, job->keep_alpha);
  for (uint32_t y = 0; y < h; ++y) {
    png_read_row(png, job->row.data(), nullptr);
    job->shrink->add_row(job->row.data(), 4);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Declared ahead because the two functions call each other: decode_png hands over when there is a
// box, and decode_png_rows comes back with box 0 for interlaced pictures, which ends the exchange.
std::optional<Image> decode_png(std::string_view bytes, uint64_t cap, bool keep_alpha, uint32_t box);

// The result fits the box except for an interlaced picture, which comes back at full size for
// decode_as to shrink.
std::optional<Image> decode_png_rows(std::string_view bytes, uint64_t cap, bool keep_alpha, uint32_t box) {
  PngRows job;
  job.reader.bytes = bytes;
  job.cap = cap;
  job.box = box;
  job.keep_alpha = keep_alpha;
  if (png_rows(&job)) return job.shrink->take();
  // An interlaced picture comes in passes, so it is decoded whole (within the cap).
  if (job.interlaced) return decode_png(bytes, cap, keep_alpha, 0);
  return std::nullopt;
}

std::optional<Image> decode_png(std::string_view bytes, uint64_t cap, bool keep_alpha, uint32_t box) {
  if (box) return decode_png_rows(bytes, cap, keep_alpha, box);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (too_big(png.width, png.height, cap)) {
    png_image_free(&png);
    return std::nullopt;
  }
  Image img;
  img.width = png.width;
  img.height = png.height;
  // Until it is assigned, format describes the file; the assignment below chooses the output. A
  // file without alpha takes the RGB route even with keep_alpha, and its plane stays empty.
  if (keep_alpha && (png.format & PNG_FORMAT_FLAG_ALPHA)) {
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(size_t(img.width) * img.height * 4);
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
      png_image_free(&png);
      return std::nullopt;
    }
    take_rgba(rgba.data(), size_t(img.width) * img.height, img, true);
    return img;
  }
  png.format = PNG_FORMAT_RGB;
  img.rgb.assign(size_t(img.width) * img.height * 3, 0);  // alpha composes onto this black
  if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return img;
}

// libjpeg reports fatal errors by calling error_exit, which must not return: it jumps
// back to the decoding function. That function holds no object with a destructor between
// setjmp and the jump, so nothing is skipped.
struct JpegError {
  // Must stay the first member: libjpeg knows only the address of mgr, and jpeg_fail casts that
  // pointer back to the whole struct to reach jump.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Negative levels are warnings about damaged data, others trace messages. Returning lets decoding
// go on, while the one case below ends it exactly like a fatal error.
void jpeg_message(j_common_ptr cinfo, int level) {
  // A premature end of the data is a truncated file: refuse it rather than show the gray
  // fill libjpeg would put in. Other warnings (extraneous bytes) are common and harmless.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(cinfo);
}

void jpeg_quiet(j_common_ptr) {}

struct JpegOut {
  uint32_t box = 0;          // shrink into this box while decoding (0: full size)
  Image image;               // full size: the whole picture
  std::vector<uint8_t> row;  // CMYK rows before conversion, or the row being shrunk
  // Set only when there is a box, which is how decode_jpeg knows whether to take this result or
  // `image`.
  std::optional<Shrinker> shrink;
};

// On false, out may be partly filled and must not be used. Its vectors live in the caller's frame,
// so they are freed normally after a jump.
bool decode_jpeg_into(const uint8_t* data, size_t size, uint64_t cap, JpegOut* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  err.mgr.output_message = jpeg_quiet;
  // Armed before the first libjpeg call that can fail, since jpeg_fail jumps through this buffer.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (too_big(cinfo.image_width, cinfo.image_height, cap)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so pictures with four channels
  // are taken as CMYK and multiplied down here.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (out->box) {
    // The decoder's own scaling (by 1/2, 1/4 or 1/8) down to no less than the target,
    // then the rows are averaged into it: memory follows the thumbnail.
    const auto [tw, th] = fit_within(cinfo.image_width, cinfo.image_height, out->box);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    // The strongest reduction is tried first, with sides rounded up. For 4000 by 3000 and a box of
    // 600 the target is 600 by 450: an eighth gives only 500 columns, so a quarter, 1000 by 750,
    // is used.
    for (unsigned d : {8u, 4u, 2u}) {
      if ((cinfo.image_width + d - 1) / d >= tw && (cinfo.image_height + d - 1) / d >= th) {
        cinfo.scale_denom = d;
        break;
      }
    }
    jpeg_start_decompress(&cinfo);
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    // Four bytes a pixel hold a CMYK row and are more than enough for an RGB one.
    out->row.resize(size_t(w) * 4);
    // min upholds the shrinker's rule that the target is no larger than its source, which here is
    // the already scaled picture. JPEG has no alpha, hence false.
    out->shrink.emplace(w, h, std::min(tw, w), std::min(th, h), false);
    while (cinfo.output_scanline < h) {
      JSAMPROW row = out->row.data();
      jpeg_read_scanlines(&cinfo, &row, 1);
      if (cmyk) {
        // Converts in place, then packs four bytes a pixel down to three. Packing runs left to
        // right and writes at 3x while reading at 4x, so unread pixels survive. At x = 1 bytes 4
        // to 6 move to 3 to 5, an overlap that needs memmove.
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t* p = &out->row[4 * x];
          // In the inverted form 255 means no ink, so the fourth channel darkens the others: 128
          // stays 128 when it is 255 and becomes 0 when it is 0.
          for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * p[3] + 127) / 255);
        }
        // Now RGB in the first three bytes of each four; the fourth is not alpha.
        for (uint32_t x = 0; x < w; ++x) std::memmove(&out->row[3 * x], &out->row[4 * x], 3);
      }
      out->shrink->add_row(out->row.data(), 3);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  jpeg_start_decompress(&cinfo);
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  out->image.width = w;
  out->image.height = h;
  out->image.rgb.resize(size_t(w) * h * 3);
  out->row.resize(size_t(w) * 4);
  while (cinfo.output_scanline < h) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline. RGB rows are
    // decoded straight into the picture, CMYK rows by way of out->row.
    uint8_t* dest = &out->image.rgb[size_t(cinfo.output_scanline) * w * 3];
    JSAMPROW row = cmyk ? out->row.data() : dest;
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted; the channels multiply out to RGB.
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &out->row[4 * x];
        for (int c = 0; c < 3; ++c) dest[3 * x + c] = uint8_t((p[c] * p[3] + 127) / 255);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::optional<Image> decode_jpeg(std::string_view bytes, uint64_t cap, uint32_t box) {
  JpegOut out;
  out.box = box;
  if (!decode_jpeg_into(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), cap, &out))
    return std::nullopt;
  if (out.shrink) return out.shrink->take();
  return std::move(out.image);
}

struct GifReader {
  std::string_view bytes;
  size_t pos = 0;
};

// At the end of the data this returns fewer bytes than asked, down to 0, and giflib takes the
// short count as a read error.
int gif_read(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  size_t n = std::min(size_t(len), r->bytes.size() - r->pos);
  std::memcpy(buf, r->bytes.data() + r->pos, n);
  r->pos += n;
  return int(n);
}

// Lets the unique_ptr close the decoder on every return from decode_gif; the error code of closing
// is not used.
struct GifCloser {
  void operator()(GifFileType* g) const {
    int err;
    DGifCloseFile(g, &err);
  }
};

// The first frame, drawn at its place on a canvas of the logical screen's size.
std::optional<Image> decode_gif(std::string_view bytes, uint64_t cap, bool keep_alpha, uint32_t box) {
  GifReader reader{bytes};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read, &err));
  if (!gif) return std::nullopt;
  // Stays -1 when no control block names a transparent colour. Pixel indexes are never negative,
  // so nothing matches it then.
  int transparent = -1;
  // Walks the records up to the first image, picking up transparency from extensions on the way. A
  // file that ends before an image gives no result.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::nullopt;
      // ext[0] is the length of the sub-block and its data starts at ext + 1; a control block
      // needs 4 bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read off, or the next record type would be taken from the
      // middle of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& d = gif->Image;
    // The frame's own colour map goes before the shared one; with neither, the indexes have no
    // colours and the file is refused.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0) return std::nullopt;
    // Without a screen size the canvas reaches just to the frame's far edge: Left 5 and Width 20
    // make it 25 wide.
    uint32_t cw = gif->SWidth > 0 ? uint32_t(gif->SWidth) : uint32_t(d.Left + d.Width);
    uint32_t ch = gif->SHeight > 0 ? uint32_t(gif->SHeight) : uint32_t(d.Top + d.Height);
    // The frame is checked apart from the canvas because it may be larger, and the line and frame
    // buffers are sized by it.
    if (too_big(cw, ch, cap) || too_big(uint32_t(d.Width), uint32_t(d.Height), cap)) return std::nullopt;
    std::vector<GifPixelType> line(size_t(d.Width));
    if (box) {
      // Canvas rows, top to bottom, averaged into the thumbnail as they come: only an
      // interlaced frame (its rows come in passes) is held whole, one byte a pixel.
      const auto [tw, th] = fit_within(cw, ch, box);
      Shrinker shrink(cw, ch, tw, th, keep_alpha);
      std::vector<uint8_t> row(size_t(cw) * 4);
      std::vector<GifPixelType> frame;
      if (d.Interlace) {
        frame.resize(size_t(d.Width) * size_t(d.Height));
        // Interlaced rows arrive in four passes. With a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9, so each row comes exactly once.
        static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
          for (int y = start[pass]; y < d.Height; y += step[pass])
            if (DGifGetLine(gif.get(), &frame[size_t(y) * size_t(d.Width)], d.Width) == GIF_ERROR)
              return std::nullopt;
      }
      for (uint32_t cy = 0; cy < ch; ++cy) {
        // Clearing to zero makes everything the frame does not draw transparent, both around it
        // and where a pixel is skipped below.
        std::fill(row.begin(), row.end(), 0);
        // The frame row under canvas row cy. As cy rises one by one, a non-interlaced frame is
        // read in file order; rows above or below the frame read nothing.
        const int64_t y = int64_t(cy) - d.Top;
        if (y >= 0 && y < d.Height) {
          const GifPixelType* src = line.data();
          if (d.Interlace) {
            src = &frame[size_t(y) * size_t(d.Width)];
          } else if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) {
            return std::nullopt;
          }
          for (int x = 0; x < d.Width; ++x) {
            const int64_t cx = int64_t(d.Left) + x;
            const int idx = src[size_t(x)];
            // Skips columns beyond the canvas, the transparent index, and indexes past the end of
            // the colour map.
            if (cx >= int64_t(cw) || idx == transparent || idx >= map->ColorCount) continue;
            uint8_t* p = &row[size_t(cx) * 4];
            p[0] = map->Colors[idx].Red;
            p[1] = map->Colors[idx].Green;
            p[2] = map->Colors[idx].Blue;
            p[3] = 255;
          }
        }
        shrink.add_row(row.data(), 4);
      }
      return shrink.take();
    }
    Image img;
    img.width = cw;
    img.height = ch;
    img.rgb.assign(size_t(cw) * ch * 3, 0);
    if (keep_alpha) img.alpha.assign(size_t(cw) * ch, 0);  // the canvas is transparent
    // Draws `line`, which must hold frame row y at the time of the call, and drops whatever falls
    // outside the canvas.
    auto put_row = [&](int y) {
      int cy = d.Top + y;
      if (cy < 0 || uint32_t(cy) >= ch) return;
      for (int x = 0; x < d.Width; ++x) {
        int cx = d.Left + x;
        int idx = line[size_t(x)];
        if (cx < 0 || uint32_t(cx) >= cw || idx == transparent || idx >= map->ColorCount) continue;
        uint8_t* p = &img.rgb[(size_t(cy) * cw + size_t(cx)) * 3];
        p[0] = map->Colors[idx].Red;
        p[1] = map->Colors[idx].Green;
        p[2] = map->Colors[idx].Blue;
        if (keep_alpha) img.alpha[size_t(cy) * cw + size_t(cx)] = 255;
      }
    };
    if (d.Interlace) {
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          // Lines are read in file order, and put_row places each at its real row.
          if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return std::nullopt;
          put_row(y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return std::nullopt;
        put_row(y);
      }
    }
    // A fully covered canvas drops its plane, keeping to the rule that opaque pictures have an
    // empty one.
    if (keep_alpha && std::all_of(img.alpha.begin(), img.alpha.end(), [](uint8_t a) { return a == 255; }))
      img.alpha.clear();
    return img;
  }
}

// Takes one of three routes: a still picture with a box is scaled by libwebp, a still one without
// a box is decoded at full size, and an animation gives its first composed frame at full size,
// whatever the box.
std::optional<Image> decode_webp(std::string_view bytes, uint64_t cap, bool keep_alpha, uint32_t box) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  Image img;
  if (!features.has_animation && box) {
    if (too_big(uint32_t(features.width), uint32_t(features.height), cap)) return std::nullopt;
    // libwebp's own scaling decodes straight to the thumbnail's size.
    const auto [tw, th] = fit_within(uint32_t(features.width), uint32_t(features.height), box);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    config.options.use_threads = 0;
    if (tw != uint32_t(features.width) || th != uint32_t(features.height)) {
      config.options.use_scaling = 1;
      config.options.scaled_width = int(tw);
      config.options.scaled_height = int(th);
    }
    std::vector<uint8_t> rgba(size_t(tw) * th * 4);
    config.output.colorspace = MODE_RGBA;
    // libwebp writes into rgba instead of allocating, so the buffer has to hold stride times th
    // bytes. WebPFreeDecBuffer leaves such outside memory alone and is called whether or not
    // decoding worked.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = int(tw) * 4;
    config.output.u.RGBA.size = rgba.size();
    const bool ok = WebPDecode(data, bytes.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!ok) return std::nullopt;
    img.width = tw;
    img.height = th;
    take_rgba(rgba.data(), rgba.size() / 4, img, keep_alpha);
    return img;
  }
  if (!features.has_animation) {
    if (too_big(uint32_t(features.width), uint32_t(features.height), cap)) return std::nullopt;
    img.width = uint32_t(features.width);
    img.height = uint32_t(features.height);
    const size_t pixels = size_t(img.width) * img.height;
    std::vector<uint8_t> rgba(pixels * 4);
    if (!WebPDecodeRGBAInto(data, bytes.size(), rgba.data(), rgba.size(), int(img.width) * 4))
      return std::nullopt;
    take_rgba(rgba.data(), pixels, img, keep_alpha);
    return img;
  }
  // wd only points at the input, which has to stay unchanged for as long as dec lives.
  WebPData wd{data, bytes.size()};
  WebPAnimDecoderOptions opts;
  if (!WebPAnimDecoderOptionsInit(&opts)) return std::nullopt;
  opts.color_mode = MODE_RGBA;
  opts.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&wd, &opts),
                                                                    WebPAnimDecoderDelete);
  if (!dec) return std::nullopt;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || too_big(info.canvas_width, info.canvas_height, cap))
    return std::nullopt;
  // The frame belongs to the decoder, so take_rgba has to copy its pixels before dec is destroyed.
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return std::nullopt;
  img.width = info.canvas_width;
  img.height = info.canvas_height;
  const size_t pixels = size_t(img.width) * img.height;
  take_rgba(frame, pixels, img, keep_alpha);
  return img;
}

// The JPEG encoder's error handling mirrors the decoder's.
struct JpegDest {
  // libjpeg allocates this buffer with malloc. It is kept outside encode_jpeg_into so that
  // encode_jpeg can free it after a jump too.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
};

// Reads width times height pixels from img->rgb without checking its size; encode_jpeg makes that
// check first.
bool encode_jpeg_into(const Image* img, JpegDest* dest) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &dest->buf, &dest->size);
  cinfo.image_width = img->width;
  cinfo.image_height = img->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Relies on in_color_space being set already. No quality is set afterwards, so the library's
  // default applies.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is not const, but the encoder only reads through it. Writing a line
    // advances next_scanline, which ends the loop.
    JSAMPROW row = const_cast<uint8_t*>(&img->rgb[size_t(cinfo.next_scanline) * img->width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// Looks at the leading marks only, so a match does not mean that the rest can be decoded. Each
// length test comes before its comparison, and short or empty input gives no format.
std::optional<Format> sniff(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Format::Jpeg;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::Gif;
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return Format::Bmp;
  // Bytes 4 to 7 hold the RIFF chunk size, which varies and is not compared.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  return std::nullopt;
}

namespace {
std::optional<Image> decode_whole(std::string_view bytes, Format format, uint64_t cap, bool keep_alpha,
                                  uint32_t box) {
  switch (format) {
    case Format::Png: return decode_png(bytes, cap, keep_alpha, box);
    // JPEG carries no alpha, so keep_alpha has nothing to act on and is not passed.
    case Format::Jpeg: return decode_jpeg(bytes, cap, box);
    case Format::Gif: return decode_gif(bytes, cap, keep_alpha, box);
    case Format::Webp: return decode_webp(bytes, cap, keep_alpha, box);
    case Format::Bmp: {
      auto img = bmp::decode(bytes, cap);
      if (!img) return std::nullopt;
      // The bitmap reader gives no alpha, so the plane is empty even with keep_alpha.
      return Image{img->width, img->height, std::move(img->rgb), {}};
    }
  }
  return std::nullopt;
}

std::optional<Image> decode_as(std::string_view bytes, uint64_t cap, bool keep_alpha, uint32_t box) {
  auto format = sniff(bytes);
  if (!format) return std::nullopt;
  auto image = decode_whole(bytes, *format, cap, keep_alpha, box);
  if (!image || !box) return image;
  // Formats decoded whole (BMP, animated WebP, interlaced PNG) are shrunk afterwards.
  const auto [w, h] = fit_within(image->width, image->height, box);
  // For a picture that was already fitted while decoding, fit_within returns its own size and no
  // second resampling takes place.
  if (w != image->width || h != image->height) *image = resize(*image, w, h);
  return image;
}
}  // namespace

// Transparency is composed onto black, and the alpha plane of the result is empty.
std::optional<Image> decode(std::string_view bytes, uint64_t cap, uint32_t box) {
  return decode_as(bytes, cap, false, box);
}

std::optional<Image> decode_with_alpha(std::string_view bytes, uint64_t cap, uint32_t box) {
  return decode_as(bytes, cap, true, box);
}

// Keeps the proportions and never enlarges. 4000 by 3000 in a box of 300 has ratio 0.075 and gives
// 300 by 225. For 10000 by 10 in 100 the height rounds to 0 and is raised to 1. For a picture that
// does not fit, box must be at least 1, since clamp needs its lower bound no higher than the
// upper.
std::pair<uint32_t, uint32_t> fit_within(uint32_t w, uint32_t h, uint32_t box) {
  if (w <= box && h <= box) return {w, h};
  double ratio = std::min(double(box) / w, double(box) / h);
  auto side = [&](uint32_t v) {
    auto s = uint32_t(v * ratio + 0.5);
    return std::clamp<uint32_t>(s, 1, box);
  };
  return {side(w), side(h)};
}

namespace {

// The weights for one output position, applied to consecutive source pixels from `first` on. They
// add up to 1 apart from rounding, so flat areas keep their brightness.
struct Tap {
  uint32_t first;
  std::vector<float> weights;
};

// Triangle-filter taps for each output position along one axis.
std::vector<Tap> taps(uint32_t in, uint32_t out) {
  std::vector<Tap> result(out);
  const double scale = double(out) / in;
  // When shrinking, the triangle widens so that no source pixel falls between two outputs; when
  // enlarging, it reaches one pixel to each side.
  const double support = scale < 1 ? 1 / scale : 1;
  for (uint32_t o = 0; o < out; ++o) {
    // The output pixel's centre in source coordinates. From 4 to 2 pixels, support is 2 and the
    // first centre is 1: pixels 0 to 3 weigh 0.75, 0.75, 0.25 and 0 before they are scaled to a
    // sum of 1.
    double center = (o + 0.5) / scale;
    auto lo = int64_t(std::floor(center - support));
    auto hi = int64_t(std::ceil(center + support));
    // Cutting the range to the source loses part of the triangle at the edges; dividing by the
    // remaining total makes up for it, so borders do not darken.
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, int64_t(in) - 1);
    Tap& t = result[o];
    t.first = uint32_t(lo);
    double total = 0;
    for (int64_t i = lo; i <= hi; ++i) {
      double wgt = std::max(0.0, 1 - std::abs((i + 0.5 - center) / support));
      t.weights.push_back(float(wgt));
      total += wgt;
    }
    if (total <= 0) {  // center beyond the edge pixels: take the nearest one
      t.weights.assign(t.weights.size(), 0.f);
      size_t nearest = center < lo ? 0 : t.weights.size() - 1;
      t.weights[nearest] = 1.f;
    } else {
      for (float& x : t.weights) x = float(x / total);
    }
  }
  return result;
}

}  // namespace

// Resamples each axis by itself, so a pixel costs the sum of the two tap counts and not their
// product. The source must not be empty, as its sides are divisors in taps, and its planes must
// match its size.
Image resize(const Image& src, uint32_t width, uint32_t height) {
  const auto horizontal = taps(src.width, width), vertical = taps(src.height, height);
  // With alpha, colour is resampled premultiplied (a fourth channel) and divided back.
  const bool alpha = !src.alpha.empty();
  const int n = alpha ? 4 : 3;
  auto sample = [&](size_t pixel, int c) -> float {
    if (!alpha) return src.rgb[pixel * 3 + size_t(c)];
    const float a = src.alpha[pixel];
    // Multiplying by alpha gives transparent pixels no say in the colour, which prevents fringes
    // along soft edges.
    return c == 3 ? a : src.rgb[pixel * 3 + size_t(c)] * a / 255.f;
  };
  // Horizontal pass into floats, then vertical pass.
  std::vector<float> mid(size_t(width) * src.height * size_t(n));
  for (uint32_t y = 0; y < src.height; ++y) {
    const size_t row = size_t(y) * src.width;
    float* out = &mid[size_t(y) * width * size_t(n)];
    for (uint32_t x = 0; x < width; ++x) {
      const Tap& t = horizontal[x];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k)
        for (int c = 0; c < n; ++c) acc[c] += t.weights[k] * sample(row + t.first + k, c);
      for (int c = 0; c < n; ++c) out[size_t(x) * size_t(n) + size_t(c)] = acc[c];
    }
  }
  // Rounds to nearest and clamps before the cast, since 255 plus the half would otherwise lie
  // above the byte range.
  auto byte = [](float v) { return uint8_t(std::clamp(v + 0.5f, 0.f, 255.f)); };
  Image dst;
  dst.width = width;
  dst.height = height;
  dst.rgb.resize(size_t(width) * height * 3);
  if (alpha) dst.alpha.resize(size_t(width) * height);
  std::vector<float> acc(static_cast<size_t>(n), 0.f);
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& t = vertical[y];
    for (uint32_t x = 0; x < width; ++x) {
      std::fill(acc.begin(), acc.end(), 0.f);
      for (size_t k = 0; k < t.weights.size(); ++k) {
        // Row t.first + k of the intermediate picture, which already has the target width but
        // still the source height.
        const float* p = &mid[(size_t(t.first + k) * width + x) * size_t(n)];
        for (int c = 0; c < n; ++c) acc[size_t(c)] += t.weights[k] * p[c];
      }
      const size_t pixel = size_t(y) * width + x;
      if (alpha) {
        const float a = std::clamp(acc[3], 0.f, 255.f);
        dst.alpha[pixel] = byte(a);
        // Undoes the premultiplying. An opaque 200 and a transparent pixel at equal weights give a
        // sum of 100 and an alpha of 127.5, so the colour returns to 200 and the stored alpha is
        // 128. At alpha 0 the colour is set to 0 to avoid dividing by it.
        for (int c = 0; c < 3; ++c) dst.rgb[pixel * 3 + size_t(c)] = a > 0 ? byte(acc[size_t(c)] * 255.f / a) : 0;
      } else {
        for (int c = 0; c < 3; ++c) dst.rgb[pixel * 3 + size_t(c)] = byte(acc[size_t(c)]);
      }
    }
  }
  return dst;
}

// Refuses an empty picture or an rgb size that does not match the sides. The alpha plane is
// ignored, so transparent pixels are written with the colour they hold.
std::optional<std::string> encode_jpeg(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgb.size() != size_t(image.width) * image.height * 3)
    return std::nullopt;
  JpegDest dest;
  bool ok = encode_jpeg_into(&image, &dest);
  std::optional<std::string> out;
  // The bytes are copied into the string before the buffer is released.
  if (ok && dest.buf) out.emplace(reinterpret_cast<char*>(dest.buf), dest.size);
  // Runs after success and failure alike; freeing a null pointer does nothing.
  std::free(dest.buf);
  return out;
}

}  // namespace library::art
