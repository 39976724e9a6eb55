/*
 * Turns the samples in the tap ring into byte frames for the subscribed windows. The thread made
 * by `start` repeats sleep, `round` and `rest`; a round drains the ring into a circular window,
 * serializes that window once and sends the same bytes to each open channel. The window and
 * `oldest_` have no lock because one thread uses them, while the subscriber list is shared under
 * its mutex.
 */
#include "audio/tap.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

#include <pthread.h>

namespace audio::tap {

namespace {

// Shifting puts the lowest byte first whatever the machine's byte order: 1.0 ends in the bytes F0
// 3F.
void put_double(uint8_t* out, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// At 48 kHz this is 720 new frames, fewer than the window's 1,024, so successive frames overlap
// and no sound falls between them.
constexpr auto PERIOD = std::chrono::milliseconds(15);

}  // namespace

// NaN is caught first because `clamp` lets it through and converting it to an integer is
// undefined. 0.5 gives 191.5, cut to 191.
uint8_t to_byte(float sample) {
  if (std::isnan(sample)) return 0;
  const float x = std::clamp(sample, -1.0f, 1.0f) * 127.0f + 128.0f;
  return static_cast<uint8_t>(std::min(255.0f, std::trunc(x)));
}

commands::Bytes PcmFrame::bytes() const {
  commands::Bytes out;
  out.data.resize(FRAME_BYTES);
  uint8_t* p = out.data.data();
  put_double(p, heard_at);
  put_double(p + 8, sent_at);
  std::copy(left.begin(), left.end(), p + 16);
  std::copy(right.begin(), right.end(), p + 16 + WINDOW_FRAMES);
  return out;
}

// Microseconds become milliseconds before the cap: 23,900 adds 23, and 7,000,000 adds 5,000
// instead of 7,000.
double heard_at(double sent_at, uint64_t latency_us) {
  return sent_at + static_cast<double>(std::min(latency_us / 1000, MAX_LATENCY_MS));
}

double wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// The subscriber list is held by reference and must outlive the Tap, which under `start` means the
// rest of the process.
Tap::Tap(ring::Consumer<float> ring, std::shared_ptr<const output::Meters> meters,
         commands::PcmSubscribers& subscribers)
    : ring_(std::move(ring)), meters_(std::move(meters)), subscribers_(subscribers) {}

void Tap::drain() {
  float buf[512];
  for (;;) {
    // Only whole frames: the producer pushes left and right one after the other.
    const size_t n = std::min(ring_.size(), sizeof buf / sizeof buf[0]) & ~size_t{1};
    if (n == 0) return;
    const size_t got = ring_.pop_slice(buf, n);
    for (size_t i = 0; i + 1 < got; i += 2) {
      // The new frame replaces the oldest one and the next slot becomes the oldest, so after a
      // long backlog the latest 1,024 frames remain.
      window_[2 * oldest_] = buf[i];
      window_[2 * oldest_ + 1] = buf[i + 1];
      oldest_ = (oldest_ + 1) % WINDOW_FRAMES;
    }
  }
}

PcmFrame Tap::frame(double sent_at) const {
  PcmFrame f;
  f.sent_at = sent_at;
  f.heard_at = heard_at(sent_at, meters_ ? meters_->latency_us.load() : 0);
  for (size_t i = 0; i < WINDOW_FRAMES; ++i) {
    // Unrolls the circle: with `oldest_` at 1000, i = 0 reads slot 1000 and i = 24 reads slot 0.
    const size_t at = (oldest_ + i) % WINDOW_FRAMES;
    f.left[i] = to_byte(window_[2 * at]);
    f.right[i] = to_byte(window_[2 * at + 1]);
  }
  return f;
}

void Tap::round(double now_ms) {
  // Drained before the early return, so the ring keeps emptying and the window stays current while
  // nobody listens.
  drain();
  std::lock_guard lock(subscribers_.mutex);
  auto& list = subscribers_.list;
  if (commands::ASLEEP.load() || list.empty()) return;
  const commands::Bytes bytes = frame(now_ms).bytes();
  // Closed or missing channels are noted here and erased after the loop, so the list does not
  // change while it is walked.
  std::vector<const commands::Channel*> failed;
  for (const auto& s : list) {
    if (s.channel && s.channel->is_open()) {
      s.channel->send(bytes);
    } else {
      failed.push_back(s.channel.get());
    }
  }
  // By channel, not by label: the same window may already hold a newer subscription.
  std::erase_if(list, [&](const commands::PcmSubscriber& s) {
    return std::find(failed.begin(), failed.end(), s.channel.get()) != failed.end();
  });
}

// A whole frame left in the ring ends the wait, so the next round can send it. `wait(true)`
// returns at once if the flag has already changed, so a start just after the check is not missed.
// Without meters there is no rest.
void Tap::rest() {
  if (!meters_) return;
  // The render callback is the ring's only producer and does not run while the stream is
  // stopped: with the ring empty nothing can come before the stream starts again.
  while (meters_->stopped.load() && ring_.size() < 2) meters_->stopped.wait(true);
}

void start(ring::Consumer<float> ring, std::shared_ptr<const output::Meters> meters,
           commands::PcmSubscribers& subscribers) {
  // The thread's lambda holds a share of the Tap, which keeps it alive after this function
  // returns.
  auto tap = std::make_shared<Tap>(std::move(ring), std::move(meters), subscribers);
  std::thread([tap] {  // the tap thread
    pthread_setname_np(pthread_self(), "audio-tap");
    for (;;) {
      std::this_thread::sleep_for(PERIOD);
      tap->round(wall_ms());
      tap->rest();
    }
  }).detach();
}

void start(ring::Consumer<float> ring, const engine::Engine& engine, commands::PcmSubscribers& subscribers) {
  start(std::move(ring), engine.shared()->meters, subscribers);
}

}  // namespace audio::tap
