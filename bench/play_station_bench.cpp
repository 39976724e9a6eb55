// How quickly a station is heard: from "play_station" to the first sound at the sink, side
// by side with `mpv --no-video` on the same loopback station. Runs its own PulseAudio
// daemon (a float32 null sink), listens to the sink's monitor through parec, and serves a
// looping MP3 tone with the test station lab.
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
#include "commands/app.h"
#include "commands/play_station.h"
#include "platform/launch.h"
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

void stop(pid_t& pid) {
  if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  pid = -1;
}

class Launcher : public platform::Launcher {
 public:
  util::Result<void> show_items(const std::string&) override { return {}; }
  util::Result<void> open_uri(const std::string&) override { return {}; }
};

// Just enough of an application for play_station: managed state, no windows.
class App : public commands::App {
 public:
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void exit(int) override {}
  std::shared_ptr<commands::Window> window(std::string_view) override { return nullptr; }
  platform::Launcher& launcher() override { return launcher_; }

 private:
  Launcher launcher_;
};

// The daemon, the station lab, the engine and a listener on the monitor.
struct Bench {
  fs::path dir;
  pid_t daemon = -1, listener = -1, lab = -1;
  std::thread reader;
  std::atomic<int64_t> last_loud_ns{0}, last_quiet_ns{0};
  std::atomic<bool> running{true};
  std::shared_ptr<App> app = std::make_shared<App>();
  audio::engine::Engine engine;
  std::string station;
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
    daemon = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                    "--disable-shm=yes", "--realtime=no", "--high-priority=no", "-L",
                    "module-null-sink sink_name=bench format=float32le rate=48000 channels=2", "-L",
                    "module-native-protocol-unix auth-anonymous=1 socket=" + socket});

    // The lab plays "long.mp3" of its folder in a loop: a loud tone here.
    pid_t ffmpeg = spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=30", "-af", "volume=0.5", "-ac", "2",
                          "-b:a", "128k", (dir / "long.mp3").string()});
    int status = 0;
    waitpid(ffmpeg, &status, 0);
    int lab_out[2];
    if (pipe(lab_out) != 0) return;
    lab = spawn({"python3", std::string(VANTU_SOURCE_DIR) + "/tests/radio/station_lab.py", dir.string()}, lab_out[1]);
    close(lab_out[1]);
    std::string port;
    char c;
    while (read(lab_out[0], &c, 1) == 1 && c != '\n') port += c;
    close(lab_out[0]);
    if (port.empty()) return;
    station = "http://127.0.0.1:" + port + "/icy?metaint=16000&titles=Bench%20Tone";

    for (int i = 0; i < 400 && !fs::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(200ms);
    int fds[2];
    if (pipe(fds) != 0) return;
    listener = spawn({"parec", "--device=bench.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                      "--raw", "--latency-msec=5"},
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
    app->manage(std::make_shared<audio::engine::Engine>(engine));
    ok = daemon > 0 && listener > 0 && lab > 0;
  }

  ~Bench() {
    engine.close();
    running = false;
    stop(listener);
    if (reader.joinable()) reader.join();
    stop(lab);
    stop(daemon);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Waits until the monitor reports `loud` (or quiet) after `since`; answers the delay.
  std::optional<double> wait_for(bool loud, clock_type::time_point since) {
    const int64_t from = since.time_since_epoch().count();
    const auto deadline = clock_type::now() + 20s;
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

void BM_PlayStationToFirstSound(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon or station lab");
  radio::browser_api::Station s = radio::browser_api::Station::manual(b.station, "Bench FM");
  for (auto _ : state) {
    b.engine.send(Cmd{Cmd::Stop{}});
    if (!b.wait_for(false, clock_type::now())) return state.SkipWithError("no silence");
    const auto start = clock_type::now();
    commands::play_station(*b.app, s);
    auto delay = b.wait_for(true, start);
    if (!delay) return state.SkipWithError("no sound");
    state.SetIterationTime(*delay);
  }
  b.engine.send(Cmd{Cmd::Stop{}});
}
BENCHMARK(BM_PlayStationToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same stream started in a fresh mpv process each time.
void BM_MpvToFirstSound(benchmark::State& state) {
  Bench& b = bench();
  if (!b.ok) return state.SkipWithError("no PulseAudio daemon or station lab");
  for (auto _ : state) {
    if (!b.wait_for(false, clock_type::now())) return state.SkipWithError("no silence");
    const auto start = clock_type::now();
    pid_t mpv = spawn({"mpv", "--no-video", "--no-config", "--really-quiet", "--ao=pulse", b.station});
    if (mpv <= 0) return state.SkipWithError("mpv is not installed");
    auto delay = b.wait_for(true, start);
    stop(mpv);
    if (!delay) return state.SkipWithError("no sound from mpv");
    state.SetIterationTime(*delay);
  }
}
BENCHMARK(BM_MpvToFirstSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
