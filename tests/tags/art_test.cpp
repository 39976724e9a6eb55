// Cover pictures: the BMP reader, scaling, keys, the "art" lookup and the pixel cap.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "library/art.h"
#include "library/art_bmp.h"
#include "library/art_image.h"
#include "support/support.h"
#include "tags/plain_images.h"

namespace fs = std::filesystem;
using library::art::Image;
using testsupport::TempDir;
using tagfix::gif_plain;
using tagfix::jpeg_plain;
using tagfix::png_plain;
using tagfix::webp_plain;

namespace {

// A 3 by 2 image with six distinct colours (odd width, so BMP rows need padding).
Image sample() {
  Image img{3, 2, {}};
  img.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255,  //
             10, 20, 30, 200, 100, 50, 255, 255, 255};
  return img;
}

void le16(std::string& s, uint32_t v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}

// A BMP writer for the layouts the reader accepts: 24 bits, 32 bits with bit fields,
// 16 bits 5-6-5, 8 and 1 bits with a palette (the palette is the image's own colours).
std::string bmp(const Image& img, int bpp, bool top_down, uint32_t header = 40) {
  std::vector<std::array<uint8_t, 3>> palette;
  auto px = [&](uint32_t x, uint32_t y) { return &img.rgb[(size_t(y) * img.width + x) * 3]; };
  if (bpp <= 8)
    for (uint32_t y = 0; y < img.height; ++y)
      for (uint32_t x = 0; x < img.width; ++x) {
        std::array<uint8_t, 3> c{px(x, y)[0], px(x, y)[1], px(x, y)[2]};
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
      }
  const bool fields = bpp == 16 || bpp == 32;
  const uint32_t stride = (uint32_t(bpp) * img.width + 31) / 32 * 4;
  const uint32_t masks = fields && header == 40 ? 12 : 0;
  const uint32_t offset = 14 + header + masks + uint32_t(palette.size()) * 4;
  std::string s = "BM";
  le32(s, offset + stride * img.height);
  le32(s, 0);
  le32(s, offset);
  le32(s, header);
  le32(s, img.width);
  le32(s, top_down ? uint32_t(-int32_t(img.height)) : img.height);
  le16(s, 1);
  le16(s, uint32_t(bpp));
  le32(s, fields ? 3 : 0);
  le32(s, stride * img.height);
  le32(s, 2835);
  le32(s, 2835);
  le32(s, uint32_t(palette.size()));
  le32(s, 0);
  std::array<uint32_t, 3> m = bpp == 16 ? std::array<uint32_t, 3>{0xF800, 0x07E0, 0x001F}
                                        : std::array<uint32_t, 3>{0xFF00, 0xFF0000, 0xFF000000};
  if (fields)
    for (uint32_t v : m) le32(s, v);
  s.resize(14 + header + masks, '\0');
  for (auto& c : palette) s += {char(c[2]), char(c[1]), char(c[0]), 0};
  for (uint32_t row = 0; row < img.height; ++row) {
    uint32_t y = top_down ? row : img.height - 1 - row;
    std::string line(stride, '\0');
    for (uint32_t x = 0; x < img.width; ++x) {
      const uint8_t* p = px(x, y);
      if (bpp <= 8) {
        std::array<uint8_t, 3> c{p[0], p[1], p[2]};
        auto idx = uint8_t(std::find(palette.begin(), palette.end(), c) - palette.begin());
        uint32_t bit = x * uint32_t(bpp);
        line[bit / 8] = char(uint8_t(line[bit / 8]) | idx << (8 - bpp - bit % 8));
      } else if (bpp == 24) {
        line[x * 3] = char(p[2]);
        line[x * 3 + 1] = char(p[1]);
        line[x * 3 + 2] = char(p[0]);
      } else if (bpp == 16) {
        uint32_t v = uint32_t(p[0] >> 3) << 11 | uint32_t(p[1] >> 2) << 5 | uint32_t(p[2] >> 3);
        line[x * 2] = char(v & 0xff);
        line[x * 2 + 1] = char(v >> 8);
      } else {  // masks R 0xFF00, G 0xFF0000, B 0xFF000000
        line[x * 4] = char(0x7f);
        line[x * 4 + 1] = char(p[0]);
        line[x * 4 + 2] = char(p[1]);
        line[x * 4 + 3] = char(p[2]);
      }
    }
    s += line;
  }
  return s;
}

std::string png_bytes(const Image& img) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = img.width;
  png.height = img.height;
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, img.rgb.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, img.rgb.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::string webp_bytes(const Image& img) {
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGB(img.rgb.data(), int(img.width), int(img.height),
                                   int(img.width) * 3, &out);
  std::string s(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return s;
}

// A 1 by 1 GIF: screen and image descriptors, a two-colour table, one LZW-coded pixel.
std::string gif_bytes() {
  return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00"
                     "\xDA\x48\xAA\x00\x00\x00"
                     ",\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                     "\x02\x02\x44\x01\x00;",
                     35);
}

void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (24 - 8 * i));
}
void put_le16(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v & 0xff);
  s[at + 1] = char(v >> 8);
}


// Runs `f` in a child process and answers how far its resident memory rose above where it
// stood when `f` started (peak, in bytes), and f's result.
std::pair<long, int> peak_growth(const std::function<int()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  pid_t pid = fork();
  if (pid == 0) {
    auto hwm = [] {
      long kb = -1;
      if (FILE* st = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, st))
          if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        fclose(st);
      }
      return kb;
    };
    if (FILE* c = fopen("/proc/self/clear_refs", "w")) {  // the peak starts again from here
      fputs("5", c);
      fclose(c);
    }
    const long before = hwm();
    const int result = f();
    const long grown[2] = {(hwm() - before) * 1024, result};
    if (write(fds[1], grown, sizeof grown) != sizeof grown) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  long got[2] = {-1, -1};
  if (read(fds[0], got, sizeof got) != sizeof got) got[0] = got[1] = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {got[0], int(got[1])};
}
}  // namespace

TEST(Bmp, ReadsEveryLayout) {
  const Image img = sample();
  struct Case {
    int bpp;
    bool top_down;
    uint32_t header;
    int tolerance;  // 16 bits keep 5 or 6 bits a channel
  } cases[] = {{24, false, 40, 0}, {24, true, 40, 0},  {32, false, 40, 0}, {32, true, 124, 0},
               {16, false, 40, 8}, {8, false, 40, 0},  {8, true, 108, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + (c.top_down ? " top-down " : " bottom-up ") +
                 std::to_string(c.header));
    auto out = library::art::decode(bmp(img, c.bpp, c.top_down, c.header));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 3u);
    EXPECT_EQ(out->height, 2u);
    ASSERT_EQ(out->rgb.size(), img.rgb.size());
    for (size_t i = 0; i < img.rgb.size(); ++i) EXPECT_NEAR(out->rgb[i], img.rgb[i], c.tolerance) << i;
  }
  // One bit a pixel: a two-colour image.
  Image two{9, 1, {}};
  for (int x = 0; x < 9; ++x)
    for (int ch = 0; ch < 3; ++ch) two.rgb.push_back(x % 3 ? 0 : 255);
  auto one = library::art::decode(bmp(two, 1, false));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->rgb, two.rgb);
}

TEST(Bmp, RefusesDamagedFiles) {
  std::string good = bmp(sample(), 24, false);
  std::string truncated = good.substr(0, good.size() - 8);
  std::string rle = good;
  rle[30] = 1;  // BI_RLE8
  std::string zero = good;
  std::memset(zero.data() + 18, 0, 4);  // width 0
  std::string header = good;
  header[14] = 20;  // unknown header size
  for (const std::string& bad : {truncated, rle, zero, header, std::string("BM")})
    EXPECT_FALSE(library::art::bmp::decode(bad, library::art::PIXEL_CAP));
}

TEST(Art, FitWithin) {
  struct Case {
    uint32_t w, h, ew, eh;
  } cases[] = {{600, 400, 300, 200}, {400, 600, 200, 300}, {300, 300, 300, 300},
               {120, 90, 120, 90},   {1000, 1, 300, 1},    {3000, 2999, 300, 300},
               {301, 100, 300, 100}};
  for (const auto& c : cases) {
    auto [w, h] = library::art::fit_within(c.w, c.h, 300);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

// A constant image stays constant at any size; a two-colour split keeps its sides.
TEST(Art, ResizeKeepsColours) {
  Image flat{7, 5, std::vector<uint8_t>(7 * 5 * 3)};
  for (size_t i = 0; i < flat.rgb.size(); ++i) flat.rgb[i] = uint8_t(i % 3 == 0 ? 200 : i % 3 == 1 ? 40 : 90);
  for (auto [w, h] : {std::pair{3u, 2u}, std::pair{1u, 1u}, std::pair{20u, 13u}}) {
    Image out = library::art::resize(flat, w, h);
    ASSERT_EQ(out.rgb.size(), size_t(w) * h * 3);
    for (size_t i = 0; i < out.rgb.size(); ++i) ASSERT_EQ(out.rgb[i], flat.rgb[i % 3]) << w << "x" << h;
  }
  Image split{100, 10, std::vector<uint8_t>(100 * 10 * 3)};
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 50; x < 100; ++x)
      for (int c = 0; c < 3; ++c) split.rgb[(y * 100 + x) * 3 + c] = 255;
  Image small = library::art::resize(split, 10, 1);
  EXPECT_EQ(small.rgb[0], 0);
  EXPECT_EQ(small.rgb[9 * 3], 255);
}

TEST(Art, KeysAndLookup) {
  EXPECT_EQ(library::art::key(""), "cbf29ce484222325");
  EXPECT_EQ(library::art::key("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(library::art::key("cover14400"), "00e3f35ed9d488cb");  // leading zeros kept
  EXPECT_EQ(library::art::key(std::string("\x89PNG\r\n\x1a\n", 8)), "5a727b3689d1f7ac");

  TempDir dir;
  testsupport::write_file(dir / "00e3f35ed9d488cb.jpg", "thumb");
  testsupport::write_file(dir / "0123456789ABCDEF.jpg", "upper");
  fs::create_directory(dir / "1111111111111111.jpg");
  EXPECT_EQ(library::art::get(dir.path(), "00e3f35ed9d488cb"), "thumb");
  EXPECT_EQ(library::art::get(dir.path(), "0123456789ABCDEF"), "upper");
  for (std::string bad : {"", "00e3f35ed9d488cb.jpg", "00e3f35ed9d488c", "00e3f35ed9d488cbb",
                          "00e3f35ed9d488cg", "../00e3f35ed9d48", "1111111111111111",
                          "2222222222222222"})
    EXPECT_FALSE(library::art::get(dir.path(), bad)) << bad;
  EXPECT_FALSE(library::art::get(dir / "missing", "00e3f35ed9d488cb"));
}

// Small files that declare huge images are refused before a pixel buffer is made. The
// decoding runs in a child whose address space is capped, so a buffer of the declared
// size (2.7 GB for 30000 by 30000) could not even be allocated there.
TEST(Art, RefusesDeclaredHugeImages) {
  const Image img = sample();
  std::string jpeg = *library::art::encode_jpeg(img);
  std::string png = png_bytes(img);
  std::string webp = webp_bytes(img);
  std::string gif = gif_bytes();
  std::string bmp24 = bmp(img, 24, false);
  ASSERT_TRUE(library::art::decode(jpeg));
  ASSERT_TRUE(library::art::decode(png));
  ASSERT_TRUE(library::art::decode(webp));
  ASSERT_TRUE(library::art::decode(gif));
  ASSERT_TRUE(library::art::decode(bmp24));

  // JPEG: the frame header's height and width.
  size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = jpeg[sof + 7] = char(30000 >> 8);
  jpeg[sof + 6] = jpeg[sof + 8] = char(30000 & 0xff);
  // PNG: IHDR width and height, with the chunk's CRC made right again.
  put_be32(png, 16, 30000);
  put_be32(png, 20, 30000);
  put_be32(png, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  // GIF: logical screen and image descriptor.
  for (size_t at : {6, 8, 24, 26}) put_le16(gif, at, 30000);
  // BMP: the info header.
  for (size_t at : {18, 22}) {
    bmp24[at] = char(30000 & 0xff);
    bmp24[at + 1] = char(30000 >> 8);
  }
  // WebP lossless: 14-bit sizes, so the largest it can declare (16383 a side).
  ASSERT_EQ(webp.substr(12, 4), "VP8L");
  uint32_t bits = uint8_t(webp[21]) | uint8_t(webp[22]) << 8 | uint8_t(webp[23]) << 16 |
                  uint32_t(uint8_t(webp[24])) << 24;
  bits = (bits & 0xF0000000u) | 16382u | 16382u << 14;
  for (int i = 0; i < 4; ++i) webp[21 + size_t(i)] = char(bits >> (8 * i));

  const std::vector<std::string> bombs = {jpeg, png, gif, bmp24, webp};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    struct rlimit rl = {limit, limit};
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own reservations dwarf any such limit
    setrlimit(RLIMIT_AS, &rl);
#endif
    int code = 0;
    for (size_t i = 0; i < bombs.size(); ++i) {
      try {
        if (library::art::decode(bombs[i])) code = 10 + int(i);
      } catch (...) {
        code = 20 + int(i);
      }
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10+i: decoded bomb i; 20+i: threw on bomb i";
}

// Pictures of many pixels in few bytes: each gives a thumbnail within its box or a
// refusal, and decoding never holds the whole picture (memory stays far below the
// picture's own size). Logos have a small cap; real 3000 by 3000 covers still work.
TEST(Art, BombsGiveBoundedThumbnailsOrRefusals) {
  using library::art::COVER_PIXEL_CAP;
  constexpr uint64_t LOGO_CAP = 2048ull * 2048;
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t cap;
    uint32_t box;
    uint32_t width, height;  // of the result; 0 for a refusal
  } cases[] = {
      {"logo png", png_plain(2000, 1000, true), LOGO_CAP, 64, 64, 32},
      {"logo jpeg", jpeg_plain(2000, 2000), LOGO_CAP, 64, 64, 64},
      {"logo gif", gif_plain(2000, 2000), LOGO_CAP, 64, 64, 64},
      {"logo webp", webp_plain(2000, 2000), LOGO_CAP, 64, 64, 64},
      {"logo png past the cap", png_plain(2100, 2100, false), LOGO_CAP, 64, 0, 0},
      {"cover jpeg", jpeg_plain(3000, 3000), COVER_PIXEL_CAP, 300, 300, 300},
      {"cover png", png_plain(4000, 4000, false), COVER_PIXEL_CAP, 300, 300, 300},
      {"cover gif", gif_plain(3000, 1500), COVER_PIXEL_CAP, 300, 300, 150},
      {"cover webp", webp_plain(3000, 3000), COVER_PIXEL_CAP, 300, 300, 300},
      {"cover png past the cap", png_plain(4100, 4100, false), COVER_PIXEL_CAP, 300, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 2'000'000u);
    const auto [grown, ok] = peak_growth([&] {
      auto img = library::art::decode_with_alpha(c.bytes, c.cap, c.box);
      if (!img) return 0;
      const bool red = img->rgb[0] == 200 && img->rgb[1] == 0 && img->rgb[2] == 0;
      return int(img->width == c.width && img->height == c.height && red) + 1;
    });
    EXPECT_EQ(ok, c.width ? 2 : 0) << "0: refused, 1: wrong size or colour, 2: right";
    // A whole decode would hold 3 bytes a pixel (12 MB for the logos, 27 to 48 MB for
    // the covers); a refusal holds none. The limits leave room for a sanitizer's own
    // bookkeeping around each allocation.
    EXPECT_LT(grown, c.width ? 10l << 20 : 2l << 20) << grown;
  }
}

TEST(Art, SniffsByMagicOnly) {
  using library::art::Format;
  EXPECT_EQ(library::art::sniff(gif_bytes()), Format::Gif);
  EXPECT_EQ(library::art::sniff("BMxxxx"), Format::Bmp);
  EXPECT_EQ(library::art::sniff(std::string("RIFF\0\0\0\0WEBP", 12)), Format::Webp);
  EXPECT_EQ(library::art::sniff(std::string("RIFF\0\0\0\0WAVE", 12)), std::nullopt);
  EXPECT_EQ(library::art::sniff("\xFF\xD8"), std::nullopt);
  EXPECT_FALSE(library::art::decode(""));
  EXPECT_FALSE(library::art::decode("not an image at all"));
}

// Damaged pictures (bytes changed at random, or cut short) decode to something sound or to
// nothing, never to a crash.
TEST(Art, MutatedPicturesNeverCrash) {
  Image img{40, 30, {}};
  for (uint32_t y = 0; y < 30; ++y)
    for (uint32_t x = 0; x < 40; ++x) img.rgb.insert(img.rgb.end(), {uint8_t(x * 6), uint8_t(y * 8), 90});
  const std::vector<std::string> pictures = {*library::art::encode_jpeg(img), png_bytes(img),
                                             webp_bytes(img), gif_bytes(), bmp(img, 24, false),
                                             bmp(img, 8, true)};
  std::mt19937 rng(20240601);
  for (const auto& good : pictures) {
    ASSERT_TRUE(library::art::decode(good));
    for (int round = 0; round < 300; ++round) {
      std::string bad = good;
      if (round % 4 == 3) {
        bad.resize(rng() % bad.size());
      } else {
        int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = char(rng());
      }
      auto out = library::art::decode(bad);
      if (out) {
        ASSERT_GT(out->width, 0u);
        ASSERT_GT(out->height, 0u);
        ASSERT_LE(uint64_t(out->width) * out->height, library::art::PIXEL_CAP);
        ASSERT_EQ(out->rgb.size(), size_t(out->width) * out->height * 3);
      }
    }
  }
}
