// Peak memory of hostile pictures: twelve station logos of many pixels in few bytes decoded
// at once, and a library scan of eight songs whose covers are such pictures. The counters
// give how far the resident memory's peak rose above where it stood before (goal: under
// 100 MB for each).
#include <benchmark/benchmark.h>
#include <unistd.h>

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
#include "tags/plain_images.h"

namespace fs = std::filesystem;

namespace {

using tagfix::gif_plain;
using tagfix::jpeg_plain;
using tagfix::webp_plain;

std::string png_plain(uint32_t w, uint32_t h) { return tagfix::png_plain(w, h, true); }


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
