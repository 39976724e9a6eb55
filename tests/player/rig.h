// What the player and equalizer gui tests share: the probe's environment, a script prelude
// for evaluated pages, output lines as JSON, snapshots read by pixel, generated sound files
// and a watch on the settings file.
#pragma once

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/png.h"
#include "support/support.h"

namespace player_rig {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testsupport;

inline fs::path settings_file(const TempDir& dir) { return dir / "data/kOrv/settings.json"; }

// Every replacement of the settings file from construction on, with its "eq" as read right
// after (a later replacement may have come first; the count of replacements stays exact).
class SettingsWatch {
 public:
  explicit SettingsWatch(const fs::path& file) : file_(file) {
    fs::create_directories(file.parent_path());
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ~SettingsWatch() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  SettingsWatch(const SettingsWatch&) = delete;
  SettingsWatch& operator=(const SettingsWatch&) = delete;

  std::vector<json> eqs() {
    std::lock_guard lock(mutex_);
    return eqs_;
  }

 private:
  void run() {
    alignas(inotify_event) char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || file_.filename() != e->name) continue;
        json s;
        try {
          s = json::parse(read_file(file_), nullptr, false);
        } catch (const std::exception&) {
        }
        std::lock_guard lock(mutex_);
        eqs_.push_back(s.is_object() && s.contains("eq") ? s["eq"] : json());
      }
    }
  }

  fs::path file_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<json> eqs_;
  std::thread thread_;
};

}  // namespace player_rig
