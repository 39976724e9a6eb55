// How quickly the engine is heard: from Cmd::Replace to the first sound at the sink, and
// from Cmd::Pause to silence. Runs its own PulseAudio daemon (a float32 null sink) and
// listens to the sink's monitor through parec.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "audio/engine.h"
#include "platform/pulse_output.h"
#include "sink_rig.h"

namespace {

using namespace std::chrono_literals;
using audio::engine::Cmd;
using benchrig::clock_type;

// The daemon, the engine and a listener on the monitor, shared by the benchmarks.
struct Bench {
  benchrig::Sink sink;
  audio::engine::Engine engine;
  std::string file;
  bool ok = false;

  Bench() {
    file = (sink.dir() / "tone.wav").string();
    pid_t sox = benchrig::spawn({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "30",
                                 "sine", "440", "vol", "0.5"});
    int status = 0;
    waitpid(sox, &status, 0);
    const bool listening = sink.listen();
    auto [producer, consumer] = audio::ring::make<float>(96000);
    audio::engine::Options o;
    o.backend = std::make_shared<platform::pulse::PulseBackend>();
    engine = audio::engine::Engine::start(std::move(producer), o);
    ok = listening;
  }

  ~Bench() { engine.close(); }

  std::optional<double> wait_for(bool loud, clock_type::time_point since) { return sink.wait_for(loud, since, 10s); }
};

// Kept to the end of the process, since the engine's threads live as long; `main` stops the
// daemon and removes its folder once the benchmarks ran.
Bench* made = nullptr;

Bench& bench() {
  if (!made) made = new Bench();
  return *made;
}

// Arg 0: "replace" right after the stop is heard, while the stream still runs (its buffer
// holds silence ahead of the new sound). Arg 1: after 600 ms of quiet, when the stream has
// been stopped on the device and starts again for the new sound.
void BM_ReplaceToFirstSound(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon");
  for (auto _ : state) {
    b.engine.send(Cmd{Cmd::Stop{}});
    if (!b.wait_for(false, clock_type::now())) return state.SkipWithError("no silence");
    if (state.range(0) == 1) std::this_thread::sleep_for(600ms);
    const auto start = clock_type::now();
    b.engine.send(Cmd{Cmd::Replace{{playlist::model::Song::file(b.file)}, 0}});
    auto delay = b.wait_for(true, start);
    if (!delay) return state.SkipWithError("no sound");
    state.SetIterationTime(*delay);
  }
}
BENCHMARK(BM_ReplaceToFirstSound)->ArgName("after_idle")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PauseToSilence(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon");
  b.engine.send(Cmd{Cmd::Replace{{playlist::model::Song::file(b.file)}, 0}});
  for (auto _ : state) {
    if (!b.wait_for(true, clock_type::now())) return state.SkipWithError("no sound");
    const auto start = clock_type::now();
    b.engine.send(Cmd{Cmd::Pause{}});
    auto delay = b.wait_for(false, start);
    if (!delay) return state.SkipWithError("no silence");
    state.SetIterationTime(*delay);
    b.engine.send(Cmd{Cmd::Play{}});
  }
}
BENCHMARK(BM_PauseToSilence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchrig::run_then_exit(argc, argv, [] {
    if (!made) return;
    made->engine.close();
    made->sink.shutdown();
  });
}
