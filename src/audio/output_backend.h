// The device layer under the audio output: a small interface over the sound system, so
// the output's logic runs the same over PulseAudio and over a manual backend in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace audio::output {

// The host's default output device and its configuration. Samples are always exchanged
// as interleaved 32-bit floats.
struct Device {
  std::string id;        // the backend's own name for the device (may be empty)
  std::string name;      // the device's description, shown to the user
  uint32_t rate = 0;     // sample rate in Hz
  uint32_t channels = 0; // channel count (the first two are left and right)
};

// Kinds of stream errors the output tells apart.
enum class ErrorKind {
  DeviceGone,     // the device is no longer available
  ConfigInvalid,  // the stream's configuration is no longer valid; it must be rebuilt
  Other,
};

// What a running stream calls. Both may be called on a thread of the backend.
struct Callbacks {
  // Fills `frames` frames of `channels` interleaved samples. `latency_us` is the time from
  // this call until its first sample is heard (0 when not known). Real-time: the function
  // must not block, allocate or throw.
  std::function<void(float* out, size_t frames, uint32_t channels, uint64_t latency_us)> render;
  // A failure of the stream or of the device; never called from inside `render`.
  std::function<void(ErrorKind kind, const std::string& text)> error;
  // Optional: the sound server ran out of samples (a gap was heard). On a backend thread.
  std::function<void()> underflow;
};

// An output stream built on a device. It starts paused: no render call happens before
// `start`. Destroying it stops it; after the destructor returns no callback runs.
class Stream {
 public:
  virtual ~Stream() = default;
  // Starts rendering, or goes on after `stop`. Answers an error text on failure.
  virtual std::optional<std::string> start() = 0;
  // Pauses the stream on the device (the sound server stops asking for samples and stops
  // mixing it); no render call happens after it returns until `start`. Answers an error
  // text on failure.
  virtual std::optional<std::string> stop() = 0;
};

template <class T>
using Result = std::variant<T, std::string>;  // the value or an error text

class Backend {
 public:
  virtual ~Backend() = default;
  // The default output device: "no sound output device" when there is none, or the
  // sound system's own error text.
  virtual Result<Device> default_output() = 0;
  // Builds a stream for the device with 32-bit float samples at its rate and channels,
  // not yet started. Answers the sound system's error text on failure.
  virtual Result<std::unique_ptr<Stream>> build(const Device& device, Callbacks callbacks) = 0;
};

}  // namespace audio::output
