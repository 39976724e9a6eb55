// Starts tests/radio/station_lab.py on a free loopback port for one test, and stops it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "audio/decoder_fixtures.h"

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
    const char* argv[] = {"python3", script.c_str(), dir.c_str(), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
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
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace station_lab
