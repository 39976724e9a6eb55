// The output backend over libpulse (PulseAudio, or PipeWire's PulseAudio server): the
// default sink, its description, rate and channels, and a float32 playback stream with an
// explicit target length.
#pragma once

#include <chrono>

#include "audio/output_backend.h"

namespace platform::pulse {

struct Options {
  // The stream's target length (its buffer and the sink's latency together). Short, so
  // that pause, fades and hand-overs are heard soon; long enough that a loaded machine
  // seldom lets it run dry.
  std::chrono::milliseconds target{100};
  // How long connecting to the server and each query may take.
  std::chrono::milliseconds timeout{5000};
  // The client name shown by the sound server.
  std::string client_name = "Vantu Radio";
};

// Stateless apart from its options; each call makes its own server connection. Any thread.
class PulseBackend final : public audio::output::Backend {
 public:
  explicit PulseBackend(Options options = {});
  audio::output::Result<audio::output::Device> default_output() override;
  audio::output::Result<std::unique_ptr<audio::output::Stream>> build(
      const audio::output::Device& device, audio::output::Callbacks callbacks) override;

 private:
  Options options_;
};

}  // namespace platform::pulse
