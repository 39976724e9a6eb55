// Shared by the benchmarks that play stations: just enough of an application for
// play_station (managed state, no windows), looping tones written by ffmpeg and the test
// station lab serving them on loopback.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commands/app.h"
#include "platform/launch.h"
#include "sink_rig.h"
#include "windows/window_system.h"

namespace benchrig {

class NoLauncher : public platform::Launcher {
 public:
  util::Result<void> show_items(const std::string&) override { return {}; }
  util::Result<void> open_uri(const std::string&) override { return {}; }
};

class StationApp : public commands::App {
 public:
  bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  bool on_main_thread() const override { return true; }
  void exit(int) override {}
  std::shared_ptr<commands::Window> window(std::string_view) override { return nullptr; }
  platform::Launcher& launcher() override { return launcher_; }
  windows::WindowSystem& window_system() override { return windows_; }

 private:
  NoLauncher launcher_;
  windows::NoWindowSystem windows_;
};

// Writes a 30 s stereo 440 Hz tone at half scale into `file` (the lab loops it); false when
// ffmpeg failed.
inline bool write_tone(const std::filesystem::path& file, const char* kbps, const char* format) {
  pid_t ffmpeg = spawn({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=30", "-af", "volume=0.5", "-ac", "2",
                        "-b:a", kbps, "-f", format, file.string()});
  int status = 0;
  return ffmpeg > 0 && waitpid(ffmpeg, &status, 0) == ffmpeg && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the station lab on the files of `dir`; answers its base address ("" when it did
// not start) and sets `pid`.
inline std::string start_lab(const std::filesystem::path& dir, pid_t& pid) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid = spawn({"python3", std::string(VANTU_SOURCE_DIR) + "/tests/radio/station_lab.py", dir.string()}, out[1]);
  close(out[1]);
  std::string port;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') port += c;
  close(out[0]);
  return port.empty() ? std::string() : "http://127.0.0.1:" + port;
}

}  // namespace benchrig
