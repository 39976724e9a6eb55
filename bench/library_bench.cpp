// The library's track list end to end: a per-call read-only connection, the query over
// 100,000 tracks, and the JSON answer the front end receives.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <string>

#include "library/db_songs.h"
#include "library/library.h"

// Bytes the program holds on the heap now and at most since the last reset, for the memory an
// answer adds.
namespace {
std::atomic<int64_t> heap_now{0}, heap_peak{0};
void note(int64_t delta) {
  const int64_t now = heap_now.fetch_add(delta) + delta;
  int64_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note(static_cast<int64_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p) note(-static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root;
  std::unique_ptr<library::Library> lib;
  int64_t list = 0;  // a saved list of 20,000 of the tracks (their files are not there)

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "vantu-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    {
      auto db = library::db::Db::open(root / "korv.db");
      std::vector<library::db::Scanned> batch;
      for (int i = 0; i < 100000; ++i) {
        library::db::Scanned r;
        r.path = "/music/artist " + std::to_string(i % 700) + "/album " + std::to_string(i % 97) +
                 "/" + std::to_string(i) + " - a song title.flac";
        r.mtime = 1700000000000 + i;
        r.size = 30000000 + i;
        r.title = "A song title " + std::to_string(i);
        r.artist = "Artist " + std::to_string(i % 700);
        r.album_artist = r.artist;
        r.album = "Album " + std::to_string(i % 97);
        r.genre = "Jazz";
        r.track = static_cast<uint32_t>(i % 20 + 1);
        r.year = 1990 + i % 30;
        r.duration = 200.5 + i % 100;
        if (i % 3 == 0) r.art = "0123456789abcdef";
        batch.push_back(std::move(r));
        if (batch.size() == 500) {
          db.save(batch);
          batch.clear();
        }
      }
    }
    lib = library::Library::start(root, [](const library::Status&) {});
    list = lib->edit_lists([](library::db::Db& db) {
      std::vector<playlist::model::Song> songs;
      for (int i = 0; i < 20000; ++i) {
        songs.push_back(library::db::file_song("/music/artist " + std::to_string(i % 700) + "/album " +
                                               std::to_string(i % 97) + "/" + std::to_string(i) +
                                               " - a song title.flac"));
      }
      return db.create_list("Bench", songs);
    });
  }
  ~Fixture() {
    lib.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// One library for every benchmark of this program, made on first use.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_LibraryTracks(benchmark::State& state) {
  auto& lib = *fixture().lib;
  size_t bytes = 0;
  for (auto _ : state) {
    auto tracks = lib.tracks();
    std::string answer = nlohmann::json(tracks).dump();
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["tracks"] = 100000;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibraryTracks)->Unit(benchmark::kMillisecond);

// The answer as the command gives it: the text written straight from the query. Counters: the
// answer's size and the most heap the call added above what was held before it.
void BM_LibraryTracksText(benchmark::State& state) {
  auto& lib = *fixture().lib;
  size_t bytes = 0;
  int64_t added = 0;
  for (auto _ : state) {
    const int64_t before = heap_now.load();
    heap_peak.store(before);
    std::string answer = lib.tracks_text();
    added = std::max(added, heap_peak.load() - before);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["added_MiB"] = static_cast<double>(added) / (1 << 20);
}
BENCHMARK(BM_LibraryTracksText)->Unit(benchmark::kMillisecond);

// The same memory figure for the answer built as records and a JSON value first.
void BM_LibraryTracksValueMemory(benchmark::State& state) {
  auto& lib = *fixture().lib;
  int64_t added = 0;
  for (auto _ : state) {
    const int64_t before = heap_now.load();
    heap_peak.store(before);
    std::string answer = nlohmann::ordered_json(lib.tracks()).dump();
    added = std::max(added, heap_peak.load() - before);
    benchmark::DoNotOptimize(answer);
  }
  state.counters["added_MiB"] = static_cast<double>(added) / (1 << 20);
}
BENCHMARK(BM_LibraryTracksValueMemory)->Unit(benchmark::kMillisecond)->Iterations(2);

// The parts of it: the query alone, and building the JSON value alone.
void BM_LibraryTracksQueryOnly(benchmark::State& state) {
  auto& lib = *fixture().lib;
  for (auto _ : state) {
    auto tracks = lib.tracks();
    benchmark::DoNotOptimize(tracks);
  }
}
BENCHMARK(BM_LibraryTracksQueryOnly)->Unit(benchmark::kMillisecond);

void BM_TracksToJsonOnly(benchmark::State& state) {
  auto tracks = fixture().lib->tracks();
  for (auto _ : state) {
    nlohmann::json j(tracks);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_TracksToJsonOnly)->Unit(benchmark::kMillisecond);


// "list_songs" of a saved list of 20,000 entries: as it was answered before (songs, rows, an
// ordered JSON value, the plain value beside it, the text), and as it is now, written
// straight from the query. Counters as for the tracks.
void BM_ListSongsRecords(benchmark::State& state) {
  auto& f = fixture();
  int64_t added = 0;
  for (auto _ : state) {
    const int64_t before = heap_now.load();
    heap_peak.store(before);
    const auto songs = f.lib->list_songs(f.list);
    std::vector<playlist::model::Row> rows;
    rows.reserve(songs.size());
    for (size_t i = 0; i < songs.size(); ++i) rows.emplace_back(i, songs[i]);
    nlohmann::ordered_json ordered(rows);
    nlohmann::json value(ordered);
    std::string wire = ordered.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    added = std::max(added, heap_peak.load() - before);
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(wire);
  }
  state.counters["added_MiB"] = static_cast<double>(added) / (1 << 20);
}
BENCHMARK(BM_ListSongsRecords)->Unit(benchmark::kMillisecond);

void BM_ListSongsText(benchmark::State& state) {
  auto& f = fixture();
  int64_t added = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const int64_t before = heap_now.load();
    heap_peak.store(before);
    std::string wire = f.lib->list_songs_text(f.list);
    added = std::max(added, heap_peak.load() - before);
    bytes = wire.size();
    benchmark::DoNotOptimize(wire);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["added_MiB"] = static_cast<double>(added) / (1 << 20);
}
BENCHMARK(BM_ListSongsText)->Unit(benchmark::kMillisecond);

// The anchor: the query and the files' checks alone, giving songs.
void BM_ListSongsQueryOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto songs = f.lib->list_songs(f.list);
    benchmark::DoNotOptimize(songs);
  }
}
BENCHMARK(BM_ListSongsQueryOnly)->Unit(benchmark::kMillisecond);

}  // namespace
