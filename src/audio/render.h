// The output's render path: the shared `Meters`, the `Mix` the render callback works on,
// and the render function itself, with no device attached (the output backend calls it
// from its real-time thread).
//
// Threads and rings:
// - `Meters`: every field is an individually atomic value, read and written without a lock
//   by the engine, the control thread, the render callback, the tap thread and the timers.
// - `Mix`: behind a mutex owned by the output. The render callback only ever *tries* that
//   lock (`render`); the output takes it briefly to replace the equalizer (`reset_eq`).
// - Hand-off ring (control thread -> callback) carries `Handoff`s; the return ring
//   (callback -> control thread) carries finished player rings back so they are freed off
//   the real-time thread (drain it in `Output::switch_to`); the tap ring (callback -> tap
//   thread) gets every frame after equalizer and limiter, before volume, balance and fade.
//
// `render` and `render_locked` never block, wait or allocate. They free memory only when
// the return ring is full (the old ring is then dropped on the spot).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "audio/eq.h"
#include "audio/ring.h"

namespace audio::output {

// Consuming end of a player ring: interleaved stereo 32-bit float samples, left first.
using PlayerRing = ring::Consumer<float>;

// A new player ring on its way to the render callback.
struct Handoff {
  uint64_t generation = 0;
  PlayerRing ring;
};

constexpr size_t HANDOFF_CAPACITY = 64;
constexpr size_t RETURN_CAPACITY = 64;

// Smoothing factor of the channel gains per frame, the level under which a fading ring
// counts as silent, and the equalizer's update period in frames.
constexpr float GAIN_SMOOTHING = 0.004f;
constexpr float SILENT_GAIN = 0.003f;
constexpr uint32_t EQ_UPDATE_FRAMES = 32;
// Frames of silence after which a callback that will play nothing more until the next
// change reports itself quiet: more than the tap's window and the stream's 100 ms (at
// rates up to 96 kHz), so both hold silence when the stream stops.
constexpr uint64_t QUIET_FRAMES = 9600;

struct Meters {
  std::atomic<float> preamp{0};                     // dB
  std::array<std::atomic<float>, eq::BANDS> bands{};  // dB
  std::atomic<bool> eq_on{false};
  std::atomic<uint64_t> generation{0};  // generation of the ring now being played
  std::atomic<uint64_t> frames{0};      // frames read from that ring since it started
  std::atomic<uint64_t> underruns{0};   // callbacks that found a live ring short; never reset
  std::atomic<uint64_t> server_gaps{0};  // underflows the sound server reported; never reset
  std::atomic<uint64_t> latency_us{0};  // last callback to its first sample heard
  std::atomic<float> gain{0};           // square of the volume
  std::atomic<float> fade{0};           // timers' attenuation: 0 full level, 1 silent
  std::atomic<float> balance{0};        // -1 (left) .. 1 (right)
  std::atomic<bool> paused{false};

  // Changes to what the output plays (hand-overs, resuming, a new stream), counted by the
  // control thread after making them; the callback reads it before the hand-off ring.
  std::atomic<uint64_t> changes{0};
  // The `changes` the callback last saw, once it has played nothing for QUIET_FRAMES
  // frames and will play nothing until the next change (no ring waiting; paused and faded
  // out, or no ring, or one that is empty with its producer gone); 0 otherwise.
  std::atomic<uint64_t> quiet{0};
  // The stream is stopped on the device: no callback runs until it starts again. Written
  // by the control thread (which notifies waiters when it clears it); the tap thread
  // sleeps on it.
  std::atomic<bool> stopped{false};

  // Writes the equalizer fields from settings: each value limited to -12 .. +12 dB, a
  // value that is not finite written as 0. Any thread (used by `Engine::set_eq`).
  void set_eq(const eq::Settings& settings);
  // The equalizer fields as settings. Any thread.
  eq::Settings eq() const;
};

struct Mix {
  // `rate` is the output's sample rate; the equalizer starts flat for it.
  Mix(ring::Consumer<Handoff> handoff, ring::Producer<PlayerRing> returns,
      ring::Producer<float> tap, uint32_t rate);

  // Replaces the equalizer with a flat one for a new output rate (hold the Mix lock).
  void reset_eq(uint32_t rate);

  ring::Consumer<Handoff> handoff;
  ring::Producer<PlayerRing> returns;
  ring::Producer<float> tap;
  std::optional<PlayerRing> current;  // the ring now playing
  std::optional<Handoff> pending;     // the newest ring waiting to take over
  float gain_left = 0;                // smoothed channel gains; start at 0 so sound fades in
  float gain_right = 0;
  eq::Eq eq;
  uint32_t eq_countdown = 0;          // frames until the next equalizer update
  uint64_t seen_changes = 0;          // `Meters::changes` as of the last callback
  uint64_t quiet_frames = 0;          // frames played silent since then, with nothing to come
};

// One render callback for a buffer of `samples` samples of `channels` interleaved
// channels. Tries `lock` (never waits): when it is held elsewhere, fills the buffer with
// zeros and returns. `latency_us` is the time from this callback to its first sample being
// heard; pass a negative value when unknown. Real-time thread only.
void render(std::mutex& lock, Mix& mix, Meters& meters, float* out, size_t samples,
            unsigned channels, int64_t latency_us);

// The same with the Mix lock already held by the caller.
void render_locked(Mix& mix, Meters& meters, float* out, size_t samples, unsigned channels,
                   int64_t latency_us);

// The soft limiter: samples up to 0.9 in magnitude pass unchanged, larger ones approach 1
// (NaN stays NaN).
float limit(float x);

}  // namespace audio::output
