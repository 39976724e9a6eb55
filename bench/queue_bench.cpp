// Queue sorting, stepping and playlist reading on lists of the size a large library gives.
#include <benchmark/benchmark.h>

#include <random>

#include "playlist/m3u.h"
#include "playlist/model.h"

using namespace playlist::model;

namespace {

std::vector<Song> library_songs(size_t n) {
  std::mt19937_64 rng(7);
  std::vector<Song> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string path = "/home/user/Music/Artist " + std::to_string(rng() % 300) + "/Album " +
                       std::to_string(rng() % 20) + "/" + std::to_string(rng() % 30) +
                       " Artist - Track Title " + std::to_string(rng() % 1000) + ".mp3";
    out.push_back(Song::file(path));
  }
  return out;
}

void BM_SortByPath(benchmark::State& state) {
  Queue base;
  base.insert(library_songs(static_cast<size_t>(state.range(0))), std::nullopt, 0);
  for (auto _ : state) {
    state.PauseTiming();
    Queue q = base;
    state.ResumeTiming();
    q.sort(SortBy::Path);
    benchmark::DoNotOptimize(q.entries.data());
  }
}
BENCHMARK(BM_SortByPath)->Arg(1000)->Arg(20000);

void BM_SortByArtist(benchmark::State& state) {
  Queue base;
  base.insert(library_songs(static_cast<size_t>(state.range(0))), std::nullopt, 0);
  for (auto _ : state) {
    state.PauseTiming();
    Queue q = base;
    state.ResumeTiming();
    q.sort(SortBy::Artist);
    benchmark::DoNotOptimize(q.entries.data());
  }
}
BENCHMARK(BM_SortByArtist)->Arg(20000);

void BM_StepFromRemoved(benchmark::State& state) {
  Queue q;
  q.insert(library_songs(20000), std::nullopt, 0);
  q.shuffle = true;
  q.reshuffle(0);
  q.remove({10000, 10001, 10002});
  for (auto _ : state) benchmark::DoNotOptimize(q.step(10000, 1));
}
BENCHMARK(BM_StepFromRemoved);

void BM_NaturalCompare(benchmark::State& state) {
  const std::string a = "/home/user/Music/Artist 12/Album 3/07 Some Track Title.flac";
  const std::string b = "/home/user/Music/Artist 12/Album 3/07 Some Track Title 2.flac";
  for (auto _ : state) benchmark::DoNotOptimize(natural(a, b));
}
BENCHMARK(BM_NaturalCompare);

void BM_ParseM3u(benchmark::State& state) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 5000; ++i)
    text += "#EXTINF:" + std::to_string(100 + i) + ",Artist - Title " + std::to_string(i) +
            "\nhttp://radio.example/stream" + std::to_string(i) + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(playlist::m3u::parse(text, "/nowhere").songs.size());
}
BENCHMARK(BM_ParseM3u);

}  // namespace
