#include "audio/output.h"

#include <cstdio>

namespace audio::output {

Result<std::unique_ptr<Output>> Output::open(std::shared_ptr<Backend> backend,
                                             std::shared_ptr<Meters> meters,
                                             ring::Producer<float>& tap, ErrorHandler handler,
                                             const std::function<void(const std::string&, uint32_t)>& chosen) {
  auto found = backend->default_output();
  if (auto* err = std::get_if<std::string>(&found)) return *err;
  const Device& device = std::get<Device>(found);

  std::unique_ptr<Output> out(new Output());
  out->backend_ = std::move(backend);
  out->meters_ = std::move(meters);
  out->handler_ = std::move(handler);
  out->lost_ = std::make_shared<std::atomic<bool>>(false);
  auto [handoff_in, handoff_out] = ring::make<Handoff>(HANDOFF_CAPACITY);
  auto [returns_in, returns_out] = ring::make<PlayerRing>(RETURN_CAPACITY);
  out->handoff_ = std::move(handoff_in);
  out->returns_ = std::move(returns_out);
  out->mix_lock_ = std::make_shared<std::mutex>();
  out->mix_ = std::make_shared<Mix>(std::move(handoff_out), std::move(returns_in), std::move(tap),
                                    device.rate);

  auto built = out->build(device);
  std::optional<std::string> err;
  if (auto* e = std::get_if<std::string>(&built)) {
    err = *e;
  } else {
    out->stream_ = std::move(std::get<std::unique_ptr<Stream>>(built));
    if (chosen) chosen(device.name, device.rate);
    out->meters_->changes.fetch_add(1);
    out->set_stopped(false);
    err = out->stream_->start();
  }
  if (err) {
    out->stream_.reset();
    tap = std::move(out->mix_->tap);  // the tap ring stays usable for the next attempt
    return *err;
  }
  out->rate_ = device.rate;
  out->name_ = device.name;
  return out;
}

Output::~Output() { stream_.reset(); }

Result<std::unique_ptr<Stream>> Output::build(const Device& device) {
  Callbacks cb;
  cb.render = [lock = mix_lock_, mix = mix_, meters = meters_](float* out, size_t frames,
                                                                uint32_t channels, uint64_t latency) {
    render(*lock, *mix, *meters, out, frames * channels, channels, static_cast<int64_t>(latency));
  };
  // A gap the listener heard, whatever its cause (a slow callback, a busy machine).
  cb.underflow = [meters = meters_] { meters->server_gaps.fetch_add(1, std::memory_order_relaxed); };
  cb.error = [lost = lost_, handler = handler_](ErrorKind kind, const std::string& text) {
    std::fprintf(stderr, "audio output: %s\n", text.c_str());
    if (kind == ErrorKind::Other) return;
    bool expected = false;
    if (lost->compare_exchange_strong(expected, true) && handler) handler();
  };
  return backend_->build(device, std::move(cb));
}

Result<bool> Output::reopen() {
  auto found = backend_->default_output();
  if (auto* err = std::get_if<std::string>(&found)) return *err;
  const Device& device = std::get<Device>(found);
  lost_->store(false);
  auto built = build(device);
  if (auto* err = std::get_if<std::string>(&built)) return *err;
  auto fresh = std::move(std::get<std::unique_ptr<Stream>>(built));
  // The old stream stops before the new one starts, so the two never take turns on the
  // ring now playing.
  stream_ = std::move(fresh);
  const bool changed = device.rate != rate_;
  if (changed) {
    std::lock_guard<std::mutex> hold(*mix_lock_);
    mix_->reset_eq(device.rate);
  }
  rate_ = device.rate;
  name_ = device.name;
  meters_->changes.fetch_add(1);
  set_stopped(false);
  if (auto err = stream_->start()) {
    lost_->store(true);  // the next start of playback tries again
    return *err;
  }
  std::fprintf(stderr, "audio output: reopened on %s (%u Hz)\n", name_.c_str(), rate_);
  return changed;
}

void Output::switch_to(uint64_t generation, PlayerRing ring) {
  while (returns_.pop()) {
  }
  // A ring that will never hold a sample (its producer is gone and it is empty; the
  // producer is checked first) plays what a stopped stream plays already. It is dropped
  // and does not start the stream, so the sound of the ring that follows is not queued
  // behind a buffer of silence, and the hand-off ring, which nothing drains while the
  // stream is stopped, does not fill. The ring the stream stopped on is silent (faded out
  // or empty), so the next ring takes over from it at once.
  if (stopped_ && stream_ && !ring.producer_alive() && ring.size() < 2) {
    meters_->changes.fetch_add(1, std::memory_order_release);
    return;
  }
  Handoff h{generation, std::move(ring)};
  if (!handoff_.push(std::move(h))) {
    // Full: the ring is dropped here, on the control thread.
  }
  wake();
}

void Output::set_stopped(bool stopped) {
  stopped_ = stopped;
  meters_->stopped.store(stopped);
  if (!stopped) meters_->stopped.notify_all();
}

void Output::wake() {
  meters_->changes.fetch_add(1, std::memory_order_release);
  if (!stopped_ || !stream_) return;
  set_stopped(false);
  if (auto err = stream_->start()) {
    std::fprintf(stderr, "audio output: could not start again: %s\n", err->c_str());
    // Treated as a lost device: the stream is rebuilt.
    bool expected = false;
    if (lost_->compare_exchange_strong(expected, true) && handler_) handler_();
  }
}

bool Output::settle() {
  if (stopped_ || !stream_) return false;
  const uint64_t quiet = meters_->quiet.load(std::memory_order_acquire);
  if (quiet == 0 || quiet != meters_->changes.load()) return true;
  // A failure means the device is going: no callback runs either way, and the next
  // change starts the stream again or finds it lost.
  (void)stream_->stop();
  set_stopped(true);
  return false;
}

}  // namespace audio::output
