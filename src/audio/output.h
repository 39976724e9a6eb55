// The audio output: one stream on the default device, fed by the render path (Mix and
// Meters), with the hand-off and return rings that move player rings to and from the
// render callback. Owned by the engine's control thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "audio/output_backend.h"
#include "audio/render.h"
#include "audio/ring.h"

namespace audio::output {

// Called (on a backend thread) once per lost or invalidated device; sends Cmd::Reopen.
using ErrorHandler = std::function<void()>;

class Output {
 public:
  // Opens the default device and starts a stream on it. On failure answers the error
  // text and leaves `tap` with the caller, so that a later open can use it. `chosen`,
  // when given, hears the device's name and rate before the stream starts, so whatever
  // it records is in place before the callbacks publish anything.
  static Result<std::unique_ptr<Output>> open(
      std::shared_ptr<Backend> backend, std::shared_ptr<Meters> meters, ring::Producer<float>& tap,
      ErrorHandler handler, const std::function<void(const std::string& name, uint32_t rate)>& chosen = {});
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Rebuilds the stream on the current default device, keeping the rings, the Mix and the
  // ring now playing. The new stream is built before the old one is dropped, and the
  // equalizer is replaced (for a new rate) only once it is built; a failure keeps the old
  // stream. Answers whether the rate changed, or an error text.
  Result<bool> reopen();

  // Frees the rings the callback gave back, then hands `ring` to the callback (dropped
  // when the hand-off ring is full), and wakes the stream. A ring silent for good is
  // dropped instead while the stream is stopped.
  void switch_to(uint64_t generation, PlayerRing ring);

  // Counts a change the callback must see (call it after making the change: a hand-over,
  // clearing `Meters::paused`) and starts the stream again when it was stopped, so that
  // the callback plays the change as it would have on a running stream.
  void wake();
  // Stops the stream when the callback has reported itself quiet since the last change
  // (faded out after a stop or pause, nothing to play): the sound server then neither
  // asks for samples nor mixes the stream. Answers whether the stream still runs.
  bool settle();
  // The stream runs (not stopped by `settle`).
  bool running() const { return !stopped_; }

  // Set by the error callback when the device was lost; cleared by `reopen`.
  bool device_lost() const { return lost_->load(); }
  uint32_t rate() const { return rate_; }
  const std::string& name() const { return name_; }

 private:
  Output() = default;
  Result<std::unique_ptr<Stream>> build(const Device& device);

  std::shared_ptr<Backend> backend_;
  std::shared_ptr<Meters> meters_;
  std::shared_ptr<std::mutex> mix_lock_;
  std::shared_ptr<Mix> mix_;
  std::shared_ptr<std::atomic<bool>> lost_;
  ErrorHandler handler_;
  ring::Producer<Handoff> handoff_;
  ring::Consumer<PlayerRing> returns_;
  std::unique_ptr<Stream> stream_;  // declared last: destroyed first, so no callback outlives the rest
  uint32_t rate_ = 0;
  std::string name_;
  bool stopped_ = false;

  void set_stopped(bool stopped);
};

}  // namespace audio::output
