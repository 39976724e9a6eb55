// How quickly the engine is heard: from Cmd::Replace to the first sound at the sink, and
// from Cmd::Pause to silence. Runs its own PulseAudio daemon (a float32 null sink) and
// listens to the sink's monitor through parec.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "audio/engine.h"
#include "platform/pulse_output.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using audio::engine::Cmd;
using clock_type = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> argv, int out_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The daemon, the engine and a listener on the monitor, shared by the benchmarks.
struct Bench {
  fs::path dir;
  pid_t daemon = -1, listener = -1;
  std::thread reader;
  std::atomic<int64_t> last_loud_ns{0}, last_quiet_ns{0};
  std::atomic<bool> running{true};
  audio::engine::Engine engine;
  std::string file;
  bool ok = false;

  Bench() {
    char tmpl[] = "/tmp/vantu-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    fs::create_directories(dir / "home");
    const std::string socket = (dir / "native").string();
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    daemon = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                    "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
                    "--high-priority=no", "-L",
                    "module-null-sink sink_name=bench format=float32le rate=48000 channels=2",
                    "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    file = (dir / "tone.wav").string();
    pid_t sox = spawn({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file, "synth", "30",
                       "sine", "440", "vol", "0.5"});
    int status = 0;
    waitpid(sox, &status, 0);
    for (int i = 0; i < 400 && !fs::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(200ms);

    int fds[2];
    if (pipe(fds) != 0) return;
    listener = spawn({"parec", "--device=bench.monitor", "--format=float32le", "--rate=48000",
                      "--channels=2", "--raw", "--latency-msec=5"},
                     fds[1]);
    close(fds[1]);
    reader = std::thread([this, fd = fds[0]] {
      float block[480];
      while (running) {
        ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) break;
        float loudest = 0;
        for (ssize_t i = 0; i < n / 4; ++i) loudest = std::max(loudest, std::fabs(block[i]));
        const int64_t now = clock_type::now().time_since_epoch().count();
        (loudest > 0.01f ? last_loud_ns : last_quiet_ns).store(now);
      }
      close(fd);
    });
    auto [producer, consumer] = audio::ring::make<float>(96000);
    audio::engine::Options o;
    o.backend = std::make_shared<platform::pulse::PulseBackend>();
    engine = audio::engine::Engine::start(std::move(producer), o);
    ok = daemon > 0 && listener > 0;
  }

  ~Bench() {
    engine.close();
    running = false;
    if (listener > 0) kill(listener, SIGKILL), waitpid(listener, nullptr, 0);
    if (reader.joinable()) reader.join();
    if (daemon > 0) kill(daemon, SIGKILL), waitpid(daemon, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  audio::engine::Status status() {
    std::lock_guard<std::mutex> hold(engine.shared()->state_lock);
    return engine.shared()->state.status;
  }

  // Waits until the monitor reports `loud` (or quiet) after `since`; answers the delay.
  std::optional<double> wait_for(bool loud, clock_type::time_point since) {
    const int64_t from = since.time_since_epoch().count();
    const auto deadline = clock_type::now() + 10s;
    while (clock_type::now() < deadline) {
      int64_t t = (loud ? last_loud_ns : last_quiet_ns).load();
      if (t > from) return std::chrono::duration<double>(clock_type::duration(t - from)).count();
      std::this_thread::sleep_for(200us);
    }
    return std::nullopt;
  }
};

Bench& bench() {
  static Bench* b = new Bench();  // kept to the end: its threads live for the process
  return *b;
}

void BM_ReplaceToFirstSound(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon");
  for (auto _ : state) {
    b.engine.send(Cmd{Cmd::Stop{}});
    if (!b.wait_for(false, clock_type::now())) return state.SkipWithError("no silence");
    const auto start = clock_type::now();
    b.engine.send(Cmd{Cmd::Replace{{playlist::model::Song::file(b.file)}, 0}});
    auto delay = b.wait_for(true, start);
    if (!delay) return state.SkipWithError("no sound");
    state.SetIterationTime(*delay);
  }
}
BENCHMARK(BM_ReplaceToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
