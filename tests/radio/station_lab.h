// Starts tests/radio/station_lab.py on a free loopback port for one test, and stops it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/decoder_fixtures.h"
#include "support/support.h"

// Ties a Python server process to the lifetime of one Lab. The constructor starts it with a pipe
// as its standard output and waits for the port on the first line, so url can be used as soon as
// the object exists. Request heads reach the test through a log file with one JSON value per line,
// which heads reads afresh on each call. The destructor ends the process.
extern char** environ;

namespace station_lab {

class Lab {
 public:
  Lab() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string script = std::string(VANTU_SOURCE_DIR) + "/tests/radio/station_lab.py";
    std::string dir = decoder_test::fixtures().string();
    std::string log = heads_log_.string();
    const char* argv[] = {"python3", script.c_str(), dir.c_str(), log.c_str(), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this the parent would hold the pipe open itself, and the read below would never see
    // the end if the script died early.
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start the station lab");
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.empty()) throw std::runtime_error("the station lab did not start");
    port_ = std::stoi(line);
  }
  ~Lab() {
    // SIGKILL cannot be caught, so the wait that follows ends soon; it also keeps a zombie from
    // staying behind.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same process a second time.
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  // The head of one request the lab received: its request line and its header lines in the
  // order sent.
  struct Head {
    std::string line;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const {
      // Sizes are compared first because std::equal reads as many characters of name as k has.
      for (const auto& [k, v] : headers)
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
          return v;
      return std::nullopt;
    }
  };
  // Every request head received so far, oldest first.
  std::vector<Head> heads() const {
    std::vector<Head> out;
    std::ifstream in(heads_log_);
    std::string text;
    while (std::getline(in, text)) {
      // A malformed line throws, so it fails the test instead of being skipped.
      auto j = nlohmann::json::parse(text);
      Head h;
      h.line = j.at("line").get<std::string>();
      for (const auto& kv : j.at("headers")) h.headers.emplace_back(kv.at(0).get<std::string>(), kv.at(1).get<std::string>());
      out.push_back(std::move(h));
    }
    return out;
  }

 private:
  // Must stay ahead of heads_log_, whose initializer uses it.
  testsupport::TempDir dir_;
  std::filesystem::path heads_log_ = dir_ / "heads.jsonl";
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace station_lab
