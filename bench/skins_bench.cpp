// Reading skin archives: a classic skin's worth of bitmaps, and an archive of a thousand
// "main.bmp" entries, of which only the last is decoded.
#include <benchmark/benchmark.h>

#include "../tests/skins/fixtures.h"
#include "skins/archive.h"

using namespace skin_fixtures;

namespace {

// Gives each run of seven pixels one palette index, cycling through the four colours, with `seed`
// shifting the start: seed 2 makes pixels 0-6 index 2, 7-13 index 3 and 14-20 index 0. The modulo
// keeps every index inside the four-entry palette.
std::string bitmap(uint32_t w, uint32_t h, uint8_t seed) {
  std::vector<uint8_t> index(size_t(w) * h);
  for (size_t i = 0; i < index.size(); ++i) index[i] = uint8_t((i / 7 + seed) % 4);
  return bmp(Layout::Pal8, w, h, index, {{0, 0, 0}, {255, 0, 0}, {0, 200, 0}, {10, 20, 250}});
}

void ClassicSkin(benchmark::State& state) {
  std::vector<ZipEntry> entries;
  for (auto name : skins::BITMAP_NAMES)
    entries.push_back({std::string(name) + ".bmp", name == "eqmain" ? bitmap(275, 315, 2) : bitmap(275, 116, 1)});
  entries.push_back({"pledit.txt", "[Text]\r\nNormal=#00FF00\r\n"});
  // Built before the loop, so packing the archive is not timed.
  const std::string archive = make_zip(entries);
  for (auto _ : state) benchmark::DoNotOptimize(skins::read_wsz(archive));
}
BENCHMARK(ClassicSkin)->Unit(benchmark::kMillisecond);

void AThousandMainBitmaps(benchmark::State& state) {
  std::vector<ZipEntry> entries;
  // The numbered folders keep the paths distinct. The seed wraps at 256, but only its remainder by
  // 4 matters, so entries 0 and 4 hold the same pixels.
  for (int i = 0; i < 1000; ++i) entries.push_back({"skin" + std::to_string(i) + "/main.bmp", bitmap(275, 116, uint8_t(i))});
  const std::string archive = make_zip(entries);
  for (auto _ : state) benchmark::DoNotOptimize(skins::read_wsz(archive));
}
BENCHMARK(AThousandMainBitmaps)->Unit(benchmark::kMillisecond);

}  // namespace
