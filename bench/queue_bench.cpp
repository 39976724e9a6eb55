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

// The memory the sort keys of 20,000 paths take, against the paths' own bytes.
void BM_SortKeyMemory(benchmark::State& state) {
  const auto songs = library_songs(20000);
  size_t path_bytes = 0, key_bytes = 0;
  for (auto _ : state) {
    std::vector<NaturalKey> keys;
    keys.reserve(songs.size());
    path_bytes = 0;
    for (const auto& s : songs) {
      path_bytes += s.location().size();
      keys.emplace_back(s.location());
    }
    // The key holds one text: its object plus the heap block a long text needs.
    key_bytes = keys.size() * sizeof(NaturalKey);
    for (const auto& s : songs)
      if (s.location().size() > 15) key_bytes += s.location().size() + 1;
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["key_bytes_per_path_byte"] = static_cast<double>(key_bytes) / static_cast<double>(path_bytes);
}
BENCHMARK(BM_SortKeyMemory)->Iterations(1);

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

// The "queue" answer for 20,000 entries: as it was made before (rows copied out, an ordered
// JSON value, the plain value beside it and the text dumped from it), and as the command
// now writes it, straight from the entries.
void BM_QueueAnswerRecords(benchmark::State& state) {
  Queue q;
  q.insert(library_songs(20000), std::nullopt, 0);
  size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::ordered_json ordered(q.rows());
    nlohmann::json value(ordered);
    std::string wire = ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    bytes = wire.size();
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(wire);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_QueueAnswerRecords)->Unit(benchmark::kMillisecond);

void BM_QueueAnswerText(benchmark::State& state) {
  Queue q;
  q.insert(library_songs(20000), std::nullopt, 0);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string wire = q.rows_text();
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_QueueAnswerText)->Unit(benchmark::kMillisecond);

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
