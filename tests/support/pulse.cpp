/*
 * Runs a PulseAudio daemon as a child process and drives it through command-line clients. The
 * constructor prepares folders and an address, then start() spawns the daemon and polls it with
 * pactl until it answers. Recorders and players are child processes too, each owned by a Recording
 * that ends its process when dropped. Samples pass through files in the server's temporary folder,
 * so they must be read while the server object still exists; afterwards the result is empty.
 */
#include "support/pulse.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Starts a program with its output sent to `log` and the given extra environment.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& log,
            const std::vector<std::string>& env_extra) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output file is truncated, so a reused name starts empty, while the log is appended to and
  // collects the messages of several runs.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& e : env_extra) {
    // The key keeps its "=", so "HOME=/x" replaces "HOME=/y" but leaves a variable such as
    // "HOMEPAGE=z" alone. Each extra entry must therefore contain "=": without one the key is
    // empty and matches the whole environment.
    auto key = e.substr(0, e.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
    env_store.push_back(e);
  }
  // Pointers are taken only once env_store is complete, because growing or erasing would move the
  // strings they point into.
  std::vector<char*> envp, args;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// A file that cannot be read gives no samples, and a partly written last sample is dropped: 10
// bytes give 2 floats.
std::vector<float> read_floats(const fs::path& file) {
  std::string bytes;
  try {
    bytes = read_file(file);
  } catch (...) {
    return {};
  }
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace

PulseServer::PulseServer(uint32_t rate, uint32_t channels) : rate_(rate), channels_(channels) {
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "home");
  address_ = "unix:" + (dir_ / "run" / "native").string();
  start();
}

PulseServer::~PulseServer() { kill(); }

// Overwrites pid_, so a running daemon must be killed first or it can no longer be reaped. The
// start number gives each daemon its own log.
bool PulseServer::start() {
  error_.clear();
  ++starts_;
  const std::string sink = std::string("module-null-sink sink_name=") + SINK +
                           " format=float32le rate=" + std::to_string(rate_) +
                           " channels=" + std::to_string(channels_) +
                           " sink_properties='device.description=\"" + DESCRIPTION + "\"'";
  const std::string native = "module-native-protocol-unix auth-anonymous=1 socket=" +
                             (dir_ / "run" / "native").string();
  // A daemon ended by SIGKILL cannot remove its socket, so the old one is cleared here; the error
  // code lets a first start pass without one.
  std::error_code ec;
  fs::remove(dir_ / "run" / "native", ec);
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                "--log-level=error", "-L", sink, "-L", native},
               "/dev/null", dir_ / ("daemon" + std::to_string(starts_) + ".log"),
               {"XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "HOME=" + (dir_ / "home").string(),
                "XDG_CONFIG_HOME=" + (dir_ / "home").string()});
  if (pid_ <= 0) {
    error_ = "could not start pulseaudio";
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pactl({"info"}).status == 0) return true;
    int status = 0;
    // Notices a daemon that exits early instead of waiting out the 60 seconds. The call has
    // already reaped it, so pid_ is reset to keep kill() from signalling a process that later gets
    // the same number.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string log;
      try {
        log = read_file(dir_ / ("daemon" + std::to_string(starts_) + ".log"));
      } catch (...) {
      }
      error_ = "pulseaudio ended: " + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // pid_ stays set here, so the destructor still ends the silent daemon, while ok() is false
  // because of the error text.
  error_ = "pulseaudio did not answer";
  return false;
}

void PulseServer::use() const { setenv("PULSE_SERVER", address_.c_str(), 1); }

void PulseServer::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

RunResult PulseServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl", "--server=" + address_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

std::unique_ptr<PulseServer::Recording> PulseServer::record(const std::string& source) const {
  auto rec = std::unique_ptr<Recording>(new Recording());
  // Shared by all servers in the process, so no two recordings write to the same file.
  static int counter = 0;
  rec->file_ = dir_ / ("record" + std::to_string(++counter) + ".raw");
  rec->pid_ = spawn({"parec", "--server=" + address_, "--device=" + source, "--format=float32le",
                     "--rate=" + std::to_string(rate_), "--channels=" + std::to_string(channels_),
                     "--raw", "--latency-msec=20"},
                    rec->file_, dir_ / "parec.log", {});
  return rec;
}

std::unique_ptr<PulseServer::Recording> PulseServer::play_silence(const std::string& sink,
                                                                  uint32_t rate) const {
  auto rec = std::unique_ptr<Recording>(new Recording());
  rec->file_ = dir_ / "silence.out";
  rec->pid_ = spawn({"pacat", "--server=" + address_, "--playback", "--device=" + sink,
                     "--format=float32le", "--rate=" + std::to_string(rate), "--channels=2",
                     "--raw", "/dev/zero"},
                    rec->file_, dir_ / "pacat.log", {});
  return rec;
}

PulseServer::Recording::~Recording() { stop(); }

// Waits for the process to end before reading, so the file no longer grows. A second call sends no
// signal and reads the same file again.
std::vector<float> PulseServer::Recording::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  return read_floats(file_);
}

std::vector<float> PulseServer::Recording::so_far() const { return read_floats(file_); }

}  // namespace testsupport
