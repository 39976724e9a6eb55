// How quickly a station is heard: from "play_station" to the first sound at the sink, side
// by side with `mpv --no-video` on the same loopback station. Runs its own PulseAudio
// daemon (a float32 null sink), listens to the sink's monitor through parec, and serves
// looping tones with the test station lab: MP3 sent at once, and MP3 and AAC (ADTS) at 128
// and 320 kbit/s joined mid-frame, a 64 KB burst and then paced at the bit rate, as a real
// server sends them.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "commands/play_station.h"
#include "platform/pulse_output.h"
#include "station_rig.h"

namespace {

using namespace std::chrono_literals;
using audio::engine::Cmd;
using benchrig::clock_type;
using benchrig::spawn;
using benchrig::stop;

using App = benchrig::StationApp;

// The daemon, the station lab, the engine and a listener on the monitor.
struct Bench {
  benchrig::Sink sink;
  pid_t lab = -1;
  std::shared_ptr<App> app = std::make_shared<App>();
  audio::engine::Engine engine;
  std::string base;
  bool ok = false;

  Bench() {
    const auto& dir = sink.dir();
    // The lab plays these files of its folder in a loop: a loud tone here.
    struct Tone {
      const char* name;
      const char* kbps;
      const char* format;
    };
    for (const Tone& t : {Tone{"long.mp3", "128k", "mp3"}, Tone{"live320.mp3", "320k", "mp3"},
                          Tone{"live128.aac", "128k", "adts"}, Tone{"live320.aac", "320k", "adts"}}) {
      benchrig::write_tone(dir / t.name, t.kbps, t.format);
    }
    base = benchrig::start_lab(dir, lab);
    if (base.empty()) return;

    const bool listening = sink.listen();
    auto [producer, consumer] = audio::ring::make<float>(96000);
    audio::engine::Options o;
    o.backend = std::make_shared<platform::pulse::PulseBackend>();
    engine = audio::engine::Engine::start(std::move(producer), o);
    app->manage(std::make_shared<audio::engine::Engine>(engine));
    ok = listening && lab > 0;
  }

  ~Bench() { shutdown(); }

  // Ends the engine, the lab, the listener and the daemon and removes the folder.
  void shutdown() {
    engine.close();
    stop(lab);
    sink.shutdown();
  }

  std::optional<double> wait_for(bool loud, clock_type::time_point since) { return sink.wait_for(loud, since, 20s); }
};

// Kept to the end of the process, since the engine's threads live as long; `main` stops its
// programs and removes its folder once the benchmarks ran.
Bench* made = nullptr;

Bench& bench() {
  if (!made) made = new Bench();
  return *made;
}

// The stations, each benchmarked for the program and then for mpv.
struct Case {
  const char* name;
  const char* path;
};
const Case CASES[] = {
    {"mp3_128k_at_once", "/icy?metaint=16000&titles=Bench%20Tone"},
    {"mp3_128k_paced", "/live?file=long.mp3&kbps=128"},
    {"mp3_320k_paced", "/live?file=live320.mp3&kbps=320"},
    {"aac_128k_paced", "/live?file=live128.aac&kbps=128&type=audio/aac"},
    {"aac_320k_paced", "/live?file=live320.aac&kbps=320&type=audio/aac"},
};

// `after_idle`: the station starts 600 ms after the stop was heard, when the stream has
// been stopped on the device; otherwise at once, with silence still in the stream's buffer.
void BM_PlayStationToFirstSound(benchmark::State& state, const char* path, bool after_idle) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon or station lab");
  radio::browser_api::Station s = radio::browser_api::Station::manual(b.base + path, "Bench FM");
  const uint64_t gaps = b.engine.shared()->meters->server_gaps.load();
  for (auto _ : state) {
    b.engine.send(Cmd{Cmd::Stop{}});
    if (!b.wait_for(false, clock_type::now())) return state.SkipWithError("no silence");
    if (after_idle) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto start = clock_type::now();
    commands::play_station(*b.app, s);
    auto delay = b.wait_for(true, start);
    if (!delay) return state.SkipWithError("no sound");
    state.SetIterationTime(*delay);
  }
  b.engine.send(Cmd{Cmd::Stop{}});
  // Gaps the sound server heard during the runs (they make the figures suspect).
  state.counters["server_gaps"] = static_cast<double>(b.engine.shared()->meters->server_gaps.load() - gaps);
}

// The same stream started in a fresh mpv process each time.
void BM_MpvToFirstSound(benchmark::State& state, const char* path) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon or station lab");
  for (auto _ : state) {
    if (!b.wait_for(false, clock_type::now())) return state.SkipWithError("no silence");
    const auto start = clock_type::now();
    pid_t mpv = spawn({"mpv", "--no-video", "--no-config", "--really-quiet", "--ao=pulse", b.base + path});
    if (mpv <= 0) return state.SkipWithError("mpv is not installed");
    auto delay = b.wait_for(true, start);
    stop(mpv);
    if (!delay) return state.SkipWithError("no sound from mpv");
    state.SetIterationTime(*delay);
  }
}

const bool registered = [] {
  for (const Case& c : CASES) {
    for (bool idle : {false, true}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_PlayStationToFirstSound/") + c.name + (idle ? "/after_idle" : "")).c_str(),
          BM_PlayStationToFirstSound, c.path, idle)
          ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
    }
    benchmark::RegisterBenchmark((std::string("BM_MpvToFirstSound/") + c.name).c_str(), BM_MpvToFirstSound, c.path)
        ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchrig::run_then_exit(argc, argv, [] {
    if (made) made->shutdown();
  });
}
