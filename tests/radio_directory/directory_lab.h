// The fake radio directory of the tests: one TLS server on loopback answering for every
// mirror ("all", "m1" … "m4" under "dir.test") through its handler, reached through curl's
// CONNECT_TO and trusted through the test authority; mirrors named "down" refuse
// connections.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "radio/browser_api_directory.h"
#include "support/lab_server.h"
#include "support/support.h"

namespace lab {

using radio::browser_api::DirectoryOptions;
using testsupport::TempDir;

inline const char* const MIRRORS[] = {"all", "m1", "m2", "m3", "m4"};

inline std::string base(const std::string& mirror) { return "https://" + mirror + ".dir.test"; }

// A station of the directory's answers, with a key we do not read.
inline std::string station_json(const std::string& name, const std::string& tags = "") {
  return nlohmann::json{{"stationuuid", "96062a7b-0601-11e8-ae97-52543be04c81"}, {"name", name}, {"tags", tags},
                        {"url", "http://s.example/" + name}, {"geo_lat", nullptr}}
      .dump();
}

// A fake directory: one TLS server answering for every mirror through its handler, and a
// port that refuses connections for the mirrors that are down.
class DirectoryLab : public ::testing::Test {
 protected:
  DirectoryLab()
      : server_([this](const Request& r) { return handle(r); }, &test_authority()) {}

  void on(std::function<Reply(const Request&)> handler) {
    std::lock_guard hold(mutex_);
    handler_ = std::move(handler);
  }

  // Options reaching the lab; the mirrors named in `down` refuse connections.
  DirectoryOptions options(std::set<std::string> down = {}) {
    DirectoryOptions o;
    o.round_robin = base("all");
    o.fallback = {base("m1"), base("m2"), base("m3"), base("m4"), base("all")};
    o.http.ca_file = test_authority().ca_file.string();
    for (const char* m : MIRRORS) {
      uint16_t port = down.count(m) ? closed_.port() : server_.port();
      o.http.connect_to.push_back(std::string(m) + ".dir.test:443:127.0.0.1:" + std::to_string(port));
    }
    o.log = [this](const std::string& line) {
      std::lock_guard hold(mutex_);
      log_.push_back(line);
    };
    return o;
  }

  // The mirrors (first label of the Host) that received requests for `path`, in order.
  std::vector<std::string> hosts(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server_.requests())
      if (r.path == path) out.push_back(r.host.substr(0, r.host.find('.')));
    return out;
  }
  std::vector<std::string> log() {
    std::lock_guard hold(mutex_);
    return log_;
  }

  void write_cache(const std::vector<std::string>& list, std::chrono::seconds age = std::chrono::seconds(0)) {
    testsupport::write_file(cache_, nlohmann::json(list).dump());
    if (age.count()) {
      timespec times[2];
      clock_gettime(CLOCK_REALTIME, &times[0]);
      times[0].tv_sec -= age.count();
      times[1] = times[0];
      ASSERT_EQ(utimensat(AT_FDCWD, cache_.c_str(), times, 0), 0);
    }
  }

  Reply handle(const Request& r) {
    std::function<Reply(const Request&)> h;
    {
      std::lock_guard hold(mutex_);
      h = handler_;
    }
    if (h) return h(r);
    return {404, ""};
  }

  TempDir dir_;
  std::filesystem::path cache_ = dir_ / "data" / "radio-servers.json";
  ClosedPort closed_;
  std::mutex mutex_;
  std::function<Reply(const Request&)> handler_;
  std::vector<std::string> log_;
  Server server_;
};

}  // namespace lab
