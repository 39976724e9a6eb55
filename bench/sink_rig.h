// Shared by the benchmarks that listen to what the program plays: a private PulseAudio
// daemon with a float32 null sink "bench", and parec on its monitor telling when the sink
// last sounded and when it was last quiet. With `Sink::Log::Debug` the daemon writes its debug
// log to a file, whose underrun lines `underruns` counts per stream.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchrig {

using clock_type = std::chrono::steady_clock;

// Starts a program with standard input and error on /dev/null and its output on `out_fd`
// (or /dev/null); -1 when it cannot start.
inline pid_t spawn(std::vector<std::string> argv, int out_fd = -1) {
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

inline void stop(pid_t& pid) {
  if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  pid = -1;
}

class Sink {
 public:
  enum class Log { None, Debug };

  // Makes a temporary folder, points this process's PulseAudio clients at a daemon of its
  // own there and starts that daemon.
  explicit Sink(Log log = Log::None) {
    char tmpl[] = "/tmp/vantu-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "home");
    socket_ = (dir_ / "native").string();
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    std::vector<std::string> argv{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                  "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no",
                                  "--high-priority=no", "-L",
                                  "module-null-sink sink_name=bench format=float32le rate=48000 channels=2", "-L",
                                  "module-native-protocol-unix auth-anonymous=1 socket=" + socket_};
    if (log == Log::Debug) {
      log_ = dir_ / "daemon.log";
      for (std::string a : {"--log-level=debug", "--log-meta=no", "--log-time=yes"}) argv.push_back(a);
      argv.push_back("--log-target=file:" + log_.string());
    }
    daemon_ = spawn(std::move(argv));
  }

  ~Sink() { shutdown(); }

  // Stops the listener and the daemon and removes the folder; again does nothing.
  void shutdown() {
    running_ = false;
    stop(listener_);
    if (reader_.joinable()) reader_.join();
    stop(daemon_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& dir() const { return dir_; }
  pid_t daemon() const { return daemon_; }

  // How many bytes the daemon's log holds now (0 without a log).
  uintmax_t log_size() const {
    std::error_code ec;
    const uintmax_t n = log_.empty() ? 0 : std::filesystem::file_size(log_, ec);
    return ec ? 0 : n;
  }

  // The underruns the daemon logged between two log sizes, by stream (its media name). The
  // daemon writes "Underrun of 'NAME'" or "Implicit underrun of 'NAME'" each time a playing
  // stream's queue ran dry, once until data comes again; drains are not counted.
  std::map<std::string, int> underruns(uintmax_t from, uintmax_t to) const {
    std::map<std::string, int> out;
    std::ifstream in(log_, std::ios::binary);
    if (!in || to <= from) return out;
    std::string text(to - from, '\0');
    in.seekg(static_cast<std::streamoff>(from));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + at, end - at);
      at = end + 1;
      size_t m = line.find("nderrun of '");
      if (m == std::string_view::npos || m == 0 || (line[m - 1] != 'U' && line[m - 1] != 'u')) continue;
      const size_t open = m + 11, close = line.rfind('\'');
      if (close > open) ++out[std::string(line.substr(open + 1, close - open - 1))];
    }
    return out;
  }

  // Waits for the daemon's socket; false when the daemon did not start.
  bool ready() const {
    using namespace std::chrono_literals;
    for (int i = 0; i < 400 && !std::filesystem::exists(socket_); ++i) std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(200ms);
    return daemon_ > 0;
  }

  // Waits for the daemon's socket, then starts listening to the monitor. False when the
  // daemon or the listener did not start.
  bool listen() {
    int fds[2];
    if (!ready() || pipe(fds) != 0) return false;
    listener_ = spawn({"parec", "--device=bench.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                       "--raw", "--latency-msec=5"},
                      fds[1]);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      float block[480];
      while (running_) {
        ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) break;
        float loudest = 0;
        for (ssize_t i = 0; i < n / 4; ++i) loudest = std::max(loudest, std::fabs(block[i]));
        const int64_t now = clock_type::now().time_since_epoch().count();
        (loudest > 0.01f ? last_loud_ns_ : last_quiet_ns_).store(now);
      }
      close(fd);
    });
    return listener_ > 0;
  }

  // Waits until the monitor reports sound (or quiet) after `since`; answers the delay in
  // seconds, none at the deadline.
  std::optional<double> wait_for(bool loud, clock_type::time_point since, clock_type::duration deadline) const {
    const int64_t from = since.time_since_epoch().count();
    const auto until = clock_type::now() + deadline;
    while (clock_type::now() < until) {
      int64_t t = (loud ? last_loud_ns_ : last_quiet_ns_).load();
      if (t > from) return std::chrono::duration<double>(clock_type::duration(t - from)).count();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path dir_, log_;
  std::string socket_;
  pid_t daemon_ = -1, listener_ = -1;
  std::thread reader_;
  std::atomic<int64_t> last_loud_ns_{0}, last_quiet_ns_{0};
  std::atomic<bool> running_{true};
};

// The `main` of a benchmark whose engine lives to the process's end: runs the benchmarks,
// then `stop` (which ends the engine and the programs it started and removes its folder),
// then leaves without destroying what the engine's threads still use.
[[noreturn]] inline void run_then_exit(int argc, char** argv, const std::function<void()>& stop) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) std::_Exit(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace benchrig
