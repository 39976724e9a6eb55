// An output backend without a device, for tests: the test decides which device exists,
// asks a running stream for samples and raises stream errors itself.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_backend.h"

namespace audio::output {

// All members may be called from any thread; the render and error calls run on the
// calling thread.
class ManualBackend final : public Backend {
 public:
  ManualBackend();
  ~ManualBackend() override;

  // What `default_output` answers from now on: this device, or this error text.
  void set_device(Device device);
  void set_unavailable(std::string error);
  // Makes `build` (or a stream's `start`) fail with this text; nothing restores success.
  void set_build_error(std::optional<std::string> error);
  void set_start_error(std::optional<std::string> error);

  Result<Device> default_output() override;
  Result<std::unique_ptr<Stream>> build(const Device& device, Callbacks callbacks) override;

  // Renders `frames` frames through the newest started stream and answers the samples
  // (frames x its channels); nothing when no stream is running (none started, or the
  // newest one stopped).
  std::optional<std::vector<float>> render(size_t frames, uint64_t latency_us = 0);
  // Calls the newest live stream's error callback; answers whether there was one.
  bool fail(ErrorKind kind, const std::string& text);
  // Calls the newest live stream's underflow callback, as a sound server does when it ran
  // out of samples; answers whether the stream has one.
  bool underflow();

  int builds() const;           // streams built so far
  int stops() const;            // times a running stream was stopped
  bool running() const;         // the newest stream is started and not stopped
  int live_streams() const;     // streams not yet destroyed
  std::optional<Device> running_device() const;  // the newest started stream's device

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace audio::output
