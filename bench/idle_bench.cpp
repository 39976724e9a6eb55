// What the program costs while nothing plays: the engine with its output on a private
// PulseAudio daemon, the tap thread and the events thread, idle. Side by side with the
// anchor of a bare output stream that keeps running and renders silence (what the output
// did while idle before it stopped its stream). Counters: CPU seconds a minute of this
// process (getrusage) and of the sound server (/proc), and this process's context
// switches a second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/engine.h"
#include "audio/tap.h"
#include "commands/events.h"
#include "commands/pcm.h"
#include "platform/pulse_output.h"
#include "sink_rig.h"
#include "support/fake_app.h"

namespace {

using namespace std::chrono_literals;
constexpr auto WINDOW = 30s;  // each measurement

struct Cost {
  double self_s = 0, server_s = 0, switches = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU seconds of a process from /proc/<pid>/stat (user + system).
double process_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(f);
    if (i == 15) {
      stime = std::stoull(f);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Cost now(pid_t server) {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return {seconds(r.ru_utime) + seconds(r.ru_stime), process_cpu(server),
          static_cast<double>(r.ru_nvcsw + r.ru_nivcsw)};
}

// Measures one window and sets the counters.
void measure(benchmark::State& state, pid_t server) {
  for (auto _ : state) {
    const Cost a = now(server);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(WINDOW);
    const Cost b = now(server);
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(span);
    state.counters["cpu_s_per_min"] = (b.self_s - a.self_s) * 60 / span;
    state.counters["server_cpu_s_per_min"] = (b.server_s - a.server_s) * 60 / span;
    state.counters["switches_per_s"] = (b.switches - a.switches) / span;
  }
}

benchrig::Sink& sink() {
  static benchrig::Sink* s = new benchrig::Sink();
  return *s;
}

void BM_StreamRunningSilence(benchmark::State& state) {
  auto& s = sink();
  if (!s.ready()) return state.SkipWithError("no PulseAudio daemon");
  platform::pulse::PulseBackend backend;
  auto device = backend.default_output();
  if (!std::holds_alternative<audio::output::Device>(device)) return state.SkipWithError("no device");
  audio::output::Callbacks cb;
  cb.render = [](float* out, size_t frames, uint32_t channels, uint64_t) {
    std::memset(out, 0, frames * channels * sizeof(float));
  };
  auto built = backend.build(std::get<audio::output::Device>(device), cb);
  if (!std::holds_alternative<std::unique_ptr<audio::output::Stream>>(built)) return state.SkipWithError("no stream");
  auto& stream = std::get<std::unique_ptr<audio::output::Stream>>(built);
  if (stream->start()) return state.SkipWithError("stream did not start");
  std::this_thread::sleep_for(2s);
  measure(state, s.daemon());
}
BENCHMARK(BM_StreamRunningSilence)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_IdleEngine(benchmark::State& state) {
  auto& s = sink();
  if (!s.ready()) return state.SkipWithError("no PulseAudio daemon");
  auto [producer, consumer] = audio::ring::make<float>(audio::tap::RING_SAMPLES);
  auto engine = audio::engine::Engine::start(std::move(producer));
  // The threads live for the process, as in the program.
  static commands::PcmSubscribers* subscribers = new commands::PcmSubscribers();
  audio::tap::start(std::move(consumer), engine, *subscribers);
  commands::start_events(testsupport::FakeApp::create(), engine);
  std::this_thread::sleep_for(2s);
  measure(state, s.daemon());
  state.counters["stream_stopped"] = engine.shared()->meters->stopped.load() ? 1 : 0;
  engine.close();
}
BENCHMARK(BM_IdleEngine)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sink().shutdown();
  return 0;
}
