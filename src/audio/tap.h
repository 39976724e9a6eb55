// The audio tap: the tap thread keeps the last 1,024 stereo frames heard (after equalizer
// and limiter, before volume and balance) and every 15 ms sends them as one 2,064-byte
// `PcmFrame` to each window subscribed in `commands::TAP`.
//
// Threads: the render callback produces into the tap ring; the tap thread alone consumes
// it and owns a `Tap`. The subscriber list is locked for one send round; sending never
// waits for the main thread (channels hand frames over newest-wins).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/engine.h"
#include "audio/render.h"
#include "audio/ring.h"
#include "commands/app.h"
#include "commands/pcm.h"

namespace audio::tap {

constexpr size_t RING_SAMPLES = 96000;   // room of the tap ring (interleaved floats)
constexpr size_t WINDOW_FRAMES = 1024;   // stereo frames in every PcmFrame
constexpr size_t FRAME_BYTES = 16 + 2 * WINDOW_FRAMES;  // 2,064
constexpr uint64_t MAX_LATENCY_MS = 5000;

// A sample as one unsigned byte: min(255, truncate(clamp(x, -1, 1) x 127 + 128)); -1 gives
// 1, 0 gives 128, 1 gives 255, NaN gives 0.
uint8_t to_byte(float sample);

// One frame as sent: heard-at and sent-at in milliseconds since the Unix epoch, then the
// left and right channels, oldest sample first.
struct PcmFrame {
  double heard_at = 0;
  double sent_at = 0;
  std::array<uint8_t, WINDOW_FRAMES> left{};
  std::array<uint8_t, WINDOW_FRAMES> right{};

  // The 2,064 bytes: two little-endian 64-bit floats, 1,024 left bytes, 1,024 right bytes.
  commands::Bytes bytes() const;
};

// heard-at for a frame made at `sent_at` with the output's latency: sent-at plus the
// latency in whole milliseconds, at most 5,000.
double heard_at(double sent_at, uint64_t latency_us);

// The wall clock in milliseconds since the Unix epoch; 0 when the clock is before it.
double wall_ms();

// The tap thread's work, one round at a time (tests drive it without the thread).
class Tap {
 public:
  Tap(ring::Consumer<float> ring, std::shared_ptr<const output::Meters> meters,
      commands::PcmSubscribers& subscribers);

  // Moves every whole stereo frame waiting in the tap ring into the window, dropping the
  // window's oldest frames.
  void drain();
  // The window as a frame made at `sent_at`, with the meters' latency read now.
  PcmFrame frame(double sent_at) const;
  // One round: drain; then, unless asleep or nobody subscribed, send the frame made at
  // `now_ms` to each subscriber in order, removing those whose channel has closed.
  void round(double now_ms);
  // Sleeps while the output's stream is stopped and the tap ring holds no whole frame
  // (nothing can arrive then); wakes when the stream starts again.
  void rest();

 private:
  ring::Consumer<float> ring_;
  std::shared_ptr<const output::Meters> meters_;
  commands::PcmSubscribers& subscribers_;
  std::array<float, 2 * WINDOW_FRAMES> window_{};  // interleaved, starts silent
  size_t oldest_ = 0;                              // frame index of the oldest frame
};

// Starts the tap thread (every 15 ms while the output's stream runs or frames wait, asleep
// while it is stopped; for the whole process; never joined).
void start(ring::Consumer<float> ring, std::shared_ptr<const output::Meters> meters,
           commands::PcmSubscribers& subscribers);
// The same, reading the latency from the engine's meters.
void start(ring::Consumer<float> ring, const engine::Engine& engine, commands::PcmSubscribers& subscribers);

}  // namespace audio::tap
