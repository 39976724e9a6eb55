// Decoding speed per codec as a multiple of real time, decoded and resampled to 48 kHz the
// way the player does it, side by side with `ffmpeg -i FILE -ar 48000 -f null -` (one
// thread) on the same 44.1 kHz files. Prints our time over ffmpeg's at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/decoder.h"
#include "audio/resample.h"

// Times two ways of decoding the same short tones and compares them codec by codec. The first use
// of the folder has ffmpeg encode one tone per table entry, and both benchmark functions then read
// those files. Each function leaves its mean milliseconds per pass in a map keyed by codec name,
// and `main` joins the two maps into the closing table before it deletes the folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;
// Both the length of the generated tone and the numerator of the speed counters, so the two cannot
// drift apart.
constexpr int SECONDS = 60;

// Looks the program up in PATH, runs it with all three standard streams on /dev/null and blocks
// until it ends. Gives its exit code, or -1 when it could not be started or was ended by a signal.
int spawn_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which outlive the child's start; the list must end
  // in a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Codec {
  const char* name;
  const char* file;
  std::vector<std::string> args;
};

const std::vector<Codec> CODECS = {
    {"wav", "a.wav", {"-c:a", "pcm_s16le"}},       {"flac", "a.flac", {"-c:a", "flac"}},
    {"alac", "a_alac.m4a", {"-c:a", "alac"}},      {"mp3", "a.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"aac", "a_aac.m4a", {"-c:a", "aac", "-b:a", "160k"}}, {"vorbis", "a.ogg", {"-c:a", "libvorbis"}},
    {"opus", "a.opus", {"-c:a", "libopus", "-b:a", "128k"}},
};

const fs::path& dir() {
  // The initialiser runs once, on the first call. Both benchmarks call this ahead of their timed
  // loop, so encoding is not measured.
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("vantu-decoder-bench-" + std::to_string(getpid()));
    fs::create_directories(p);
    for (const auto& c : CODECS) {
      std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(SECONDS),
                                       "-ac", "2"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back((p / c.file).string());
      if (spawn_wait(argv) != 0) std::fprintf(stderr, "could not make %s\n", c.file);
    }
    return p;
  }();
  return d;
}

// The library may call a benchmark several times while it settles the iteration count; each call
// overwrites its entry, so the last run counts.
std::map<std::string, double> ours_ms, ffmpeg_ms;

void decode(benchmark::State& state, const Codec* c) {
  const fs::path file = dir() / c->file;
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto src = audio::decoder::open_file(file);
    std::vector<float> in, out;
    std::unique_ptr<audio::resample::Resampler> rs;
    while (true) {
      in.clear();
      bool more = src->read(in);
      // Made only once samples have arrived, from the rate the source then reports; a file without
      // samples never gets one.
      if (!rs && !in.empty()) rs = std::make_unique<audio::resample::Resampler>(src->rate(), 48000);
      if (rs) {
        out.clear();
        rs->push(in, out);
        benchmark::DoNotOptimize(out.data());
      }
      // Checked after the push, so samples that come with the final read are still resampled.
      if (!more) break;
    }
    if (rs) rs->finish(out);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  ours_ms[c->name] = total / static_cast<double>(state.iterations());
  // A rate divides by elapsed time: 10 passes over 60 s of sound in 2 s give 600 / 2 = 300 times
  // real time.
  state.counters["x_realtime"] =
      benchmark::Counter(SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ffmpeg_null(benchmark::State& state, const Codec* c) {
  const std::string file = (dir() / c->file).string();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // The measured span includes starting the process and its exit.
    spawn_wait({"ffmpeg", "-nostdin", "-threads", "1", "-i", file, "-ar", "48000", "-f", "null", "-"});
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  ffmpeg_ms[c->name] = total / static_cast<double>(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& c : CODECS) {
    // `&c` points into the table itself, which outlives the runs; a loop over copies would leave
    // it dangling. Real time is needed because ffmpeg's work happens in a child, outside this
    // process's CPU time.
    benchmark::RegisterBenchmark((std::string("Decode48k/") + c.name).c_str(), decode, &c)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("FfmpegNull/") + c.name).c_str(), ffmpeg_null, &c)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-8s %12s %12s %16s\n", "codec", "ours (ms)", "ffmpeg (ms)", "ours / ffmpeg");
  for (const auto& c : CODECS) {
    // A benchmark filter on the command line can leave either side unmeasured; such a codec gets
    // no row.
    if (!ours_ms.count(c.name) || !ffmpeg_ms.count(c.name)) continue;
    // With 50 ms against 100 ms the last column reads 0.50; below 1 ours is faster.
    std::printf("%-8s %12.1f %12.1f %16.2f\n", c.name, ours_ms[c.name], ffmpeg_ms[c.name],
                ours_ms[c.name] / ffmpeg_ms[c.name]);
  }
  std::error_code ec;
  fs::remove_all(dir(), ec);
  return 0;
}
