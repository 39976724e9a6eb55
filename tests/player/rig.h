// What the player and equalizer gui tests share: the probe's environment, a script prelude
// for evaluated pages, output lines as JSON, snapshots read by pixel, generated sound files
// and a watch on the settings file.
#pragma once

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <cairo.h>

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
#include "support/support.h"

namespace player_rig {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testsupport;

inline fs::path settings_file(const TempDir& dir) { return dir / "data/kOrv/settings.json"; }

// A PNG read back by pixel.
struct Surface {
  explicit Surface(const fs::path& png) : s(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Surface() { cairo_surface_destroy(s); }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(s); }
  int height() const { return cairo_image_surface_get_height(s); }
  uint32_t argb(int x, int y) const {
    cairo_surface_flush(s);
    const auto* row = cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x];
  }
  // 0xRRGGBB of an opaque pixel (cairo keeps native-endian premultiplied ARGB).
  uint32_t rgb(int x, int y) const { return argb(x, y) & 0xffffff; }
  bool opaque(int x, int y) const {
    return cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32 || (argb(x, y) >> 24) == 0xff;
  }
  cairo_surface_t* s;
};

inline std::string hex(uint32_t rgb) {
  char b[8];
  std::snprintf(b, sizeof b, "%06x", rgb);
  return b;
}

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
