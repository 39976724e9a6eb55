// A private PulseAudio daemon for tests that need real sound output: no default script,
// only a float32 null sink and the native protocol on a socket in a private runtime
// folder. The monitor of the sink is recorded with parec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/support.h"

namespace testsupport {

class PulseServer {
 public:
  // Starts the daemon and waits (generously) until it answers. `ok()` tells whether it
  // did; `error()` says why not.
  explicit PulseServer(uint32_t rate = 48000, uint32_t channels = 2);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }

  // The server address ("unix:<socket>"); `use` puts it into PULSE_SERVER for this
  // process, so that libpulse clients and the tools started by `run` find it.
  const std::string& address() const { return address_; }
  void use() const;

  uint32_t rate() const { return rate_; }
  uint32_t channels() const { return channels_; }
  static constexpr const char* SINK = "vantu_null";
  static constexpr const char* DESCRIPTION = "Test Null Output";

  // Kills the daemon at once (SIGKILL) and reaps it.
  void kill();
  // Starts a fresh daemon on the same socket (after `kill`).
  bool start();

  // Runs pactl against this server.
  RunResult pactl(const std::vector<std::string>& args) const;

  // Records the sink's monitor as raw float32 samples of the sink's format until `stop`.
  class Recording {
   public:
    ~Recording();
    // Stops parec and answers every sample recorded (interleaved).
    std::vector<float> stop();
    // Samples recorded so far (the file grows while parec runs).
    std::vector<float> so_far() const;

   private:
    friend class PulseServer;
    pid_t pid_ = -1;
    std::filesystem::path file_;
  };
  std::unique_ptr<Recording> record(const std::string& source = std::string(SINK) + ".monitor") const;
  // Plays endless silence into a sink at a rate of its own (keeps the sink busy at that
  // rate, so the server cannot switch it to another), until the result is dropped.
  std::unique_ptr<Recording> play_silence(const std::string& sink, uint32_t rate) const;

 private:
  TempDir dir_;
  std::string address_;
  uint32_t rate_, channels_;
  pid_t pid_ = -1;
  std::string error_;
  int starts_ = 0;
};

}  // namespace testsupport
