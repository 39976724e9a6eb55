// Peak memory of hostile pictures: twelve station logos of many pixels in few bytes decoded
// at once, and a library scan of eight songs whose covers are such pictures. The counters
// give how far the resident memory's peak rose above where it stood before (goal: under
// 100 MB for each).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/art.h"
#include "library/art_image.h"
#include "library/db.h"
#include "library/scanner.h"
#include "radio/favicon.h"

namespace fs = std::filesystem;

namespace {

std::string png_plain(uint32_t w, uint32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep data, size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(w) * 4, 90);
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
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3, 90);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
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
  GifColorType colours[2] = {{90, 90, 90}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, int(w), int(h), 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr);
  std::vector<GifPixelType> line(w, 0);
  for (uint32_t y = 0; y < h; ++y) EGifPutLine(gif, line.data(), int(w));
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

std::string webp_plain(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 90);
  uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGB(rgb.data(), int(w), int(h), int(w) * 3, &out);
  std::string s(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  return s;
}

long peak_kb() {
  long kb = 0;
  if (FILE* st = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, st))
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(st);
  }
  return kb;
}

// Restarts the peak at the current resident size and answers it.
long reset_peak() {
  if (FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", c);
    std::fclose(c);
  }
  return peak_kb();
}

std::string syncsafe(uint32_t v) {
  return {char((v >> 21) & 0x7f), char((v >> 14) & 0x7f), char((v >> 7) & 0x7f), char(v & 0x7f)};
}
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// An MP3 of silent frames behind an ID3v2.3 tag with a title and a front cover.
std::string song_with_cover(const std::string& title, const std::string& mime, const std::string& picture) {
  auto frame = [](const std::string& id, const std::string& body) {
    return id + be32(uint32_t(body.size())) + std::string(2, '\0') + body;
  };
  std::string body = frame("TIT2", std::string(1, '\0') + title);
  body += frame("APIC", std::string(1, '\0') + mime + '\0' + char(3) + '\0' + picture);
  std::string out = "ID3" + std::string{3, 0, 0} + syncsafe(uint32_t(body.size())) + body;
  const std::string mpeg = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
  for (int i = 0; i < 40; ++i) out += mpeg;
  return out;
}

void BM_TwelveBombLogosAtOnce(benchmark::State& state) {
  const std::vector<std::string> logos = {png_plain(2000, 2000), jpeg_plain(2000, 2000), gif_plain(2000, 2000),
                                          webp_plain(2000, 2000), png_plain(7000, 7000), gif_plain(7000, 7000)};
  double worst = 0;
  for (auto _ : state) {
    const long before = reset_peak();
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i)
      threads.emplace_back([&, i] {
        auto img = library::art::decode_with_alpha(logos[size_t(i) % logos.size()], radio::favicon::PIXEL_CAP,
                                                   radio::favicon::BOUND);
        benchmark::DoNotOptimize(img);
      });
    for (auto& t : threads) t.join();
    worst = std::max(worst, double(peak_kb() - before) / 1024);
  }
  state.counters["peak_rise_mb"] = worst;
}
BENCHMARK(BM_TwelveBombLogosAtOnce)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanOfEightBombCovers(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("vantu-art-bench-" + std::to_string(::getpid()));
  const fs::path music = dir / "music";
  fs::create_directories(music);
  const std::string png = png_plain(4000, 4000), jpeg = jpeg_plain(4000, 4000);
  for (int i = 0; i < 8; ++i) {
    std::ofstream(music / ("song" + std::to_string(i) + ".mp3"), std::ios::binary)
        << song_with_cover("Song " + std::to_string(i), i % 2 ? "image/png" : "image/jpeg",
                           // Each cover differs by a trailing byte, so none is a stored thumbnail yet.
                           (i % 2 ? png : jpeg) + std::string(size_t(i), '\0'));
  }
  double worst = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path data = dir / ("data" + std::to_string(round++));
    fs::create_directories(data / "art");
    auto db = library::db::Db::open(data / "korv.db");
    library::ScanProgress progress;
    progress.report = [](uint64_t, uint64_t) {};
    progress.bump_due = [] { return false; };
    progress.now = [] { return std::chrono::steady_clock::now(); };
    progress.began = std::chrono::steady_clock::now();
    const long before = reset_peak();
    auto out = library::scanner::sync(db, {music}, {music.string()}, data / "art", progress);
    benchmark::DoNotOptimize(out);
    worst = std::max(worst, double(peak_kb() - before) / 1024);
  }
  state.counters["peak_rise_mb"] = worst;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ScanOfEightBombCovers)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
