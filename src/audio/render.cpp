#include "audio/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio::output {

namespace {

float safe_db(float v) { return std::isfinite(v) ? std::clamp(v, -eq::MAX_DB, eq::MAX_DB) : 0.0f; }

// Hands `ring` back to the control thread; when the return ring is full it is dropped here.
void give_back(Mix& mix, PlayerRing&& ring) {
  if (!mix.returns.push(std::move(ring))) PlayerRing dropped(std::move(ring));
}

}  // namespace

void Meters::set_eq(const eq::Settings& s) {
  preamp.store(safe_db(s.preamp));
  for (size_t b = 0; b < eq::BANDS; ++b) bands[b].store(safe_db(s.bands[b]));
  eq_on.store(s.on);
}

eq::Settings Meters::eq() const {
  eq::Settings s;
  s.on = eq_on.load(std::memory_order_relaxed);
  s.preamp = preamp.load(std::memory_order_relaxed);
  for (size_t b = 0; b < eq::BANDS; ++b) s.bands[b] = bands[b].load(std::memory_order_relaxed);
  return s;
}

Mix::Mix(ring::Consumer<Handoff> handoff_end, ring::Producer<PlayerRing> returns_end,
         ring::Producer<float> tap_end, uint32_t rate)
    : handoff(std::move(handoff_end)), returns(std::move(returns_end)), tap(std::move(tap_end)),
      eq(rate) {}

void Mix::reset_eq(uint32_t rate) {
  eq = eq::Eq(rate);
  eq_countdown = 0;
}

float limit(float x) {
  constexpr float KNEE = 0.9f;
  constexpr float K = 1.0f - KNEE;
  const float a = std::fabs(x);
  if (a > KNEE || std::isnan(x)) return std::copysign(KNEE + K * std::tanh((a - KNEE) / K), x);
  return x;
}

void render(std::mutex& lock, Mix& mix, Meters& meters, float* out, size_t samples,
            unsigned channels, int64_t latency_us) {
  std::unique_lock guard(lock, std::try_to_lock);
  if (!guard.owns_lock()) {
    std::memset(out, 0, samples * sizeof(float));
    return;
  }
  render_locked(mix, meters, out, samples, channels, latency_us);
}

void render_locked(Mix& mix, Meters& meters, float* out, size_t samples, unsigned channels,
                   int64_t latency_us) {
  if (channels == 0) return;

  // Hand-off: only the newest ring waits; older waiting ones go straight back.
  while (auto h = mix.handoff.pop()) {
    if (mix.pending) give_back(mix, std::move(mix.pending->ring));
    mix.pending = std::move(*h);
  }

  meters.latency_us.store(latency_us > 0 ? static_cast<uint64_t>(latency_us) : 0,
                          std::memory_order_relaxed);

  // Values the callers keep in range; anything not finite must not reach the smoothed
  // gains, which would then never recover.
  const float fade = meters.fade.load(std::memory_order_relaxed);
  float gain = meters.gain.load(std::memory_order_relaxed);
  float balance = meters.balance.load(std::memory_order_relaxed);
  if (!std::isfinite(gain)) gain = 0;
  if (!std::isfinite(balance)) balance = 0;
  const float level = std::fmin(std::fmax(1.0f - fade, 0.0f), 1.0f) * gain;
  const float left_factor = std::min(1.0f, 1.0f - balance);
  const float right_factor = std::min(1.0f, 1.0f + balance);
  const bool paused = meters.paused.load();

  uint64_t read = 0;
  bool underrun = false;
  const size_t frames = samples / channels;
  for (size_t f = 0; f < frames; ++f) {
    const bool low = std::max(mix.gain_left, mix.gain_right) < SILENT_GAIN;

    // 1. Choose the ring: a fading ring keeps playing until it is silent or dry.
    if (mix.pending) {
      const bool keep = mix.current && !paused && mix.current->size() >= 2 && !low;
      if (!keep) {
        if (mix.current) give_back(mix, std::move(*mix.current));
        mix.current = std::move(mix.pending->ring);
        const uint64_t generation = mix.pending->generation;
        mix.pending.reset();
        read = 0;
        meters.frames.store(0);
        meters.generation.store(generation);
      }
    }

    // 2. Read one frame.
    float frame[2] = {0, 0};
    if (mix.current && (!paused || !low)) {
      if (mix.current->size() >= 2) {
        mix.current->pop_slice(frame, 2);
        ++read;
      } else if (mix.current->producer_alive()) {
        underrun = true;
      }
    }
    float l = std::isfinite(frame[0]) ? frame[0] : 0.0f;
    float r = std::isfinite(frame[1]) ? frame[1] : 0.0f;

    // 3. Equalizer update every 32 frames; a filter that overflowed starts again from rest.
    if (mix.eq_countdown == 0) {
      mix.eq.reset_if_not_finite();
      mix.eq.update(meters.eq());
      mix.eq_countdown = EQ_UPDATE_FRAMES;
    }
    --mix.eq_countdown;

    // 4. Preamp and bands; 5. limiter.
    mix.eq.process(l, r);
    l = limit(l);
    r = limit(r);

    // 6. Tap, after equalizer and limiter.
    if (mix.tap.room() >= 2) {
      const float pair[2] = {l, r};
      mix.tap.push_slice(pair, 2);
    }

    // 7. Gains glide towards their target.
    const float target = paused || mix.pending ? 0.0f : level;
    mix.gain_left += GAIN_SMOOTHING * (target * left_factor - mix.gain_left);
    mix.gain_right += GAIN_SMOOTHING * (target * right_factor - mix.gain_right);

    // 8. Write.
    float* o = out + f * channels;
    std::fill(o, o + channels, 0.0f);
    if (channels == 1) {
      o[0] = (l * mix.gain_left + r * mix.gain_right) * 0.5f;
    } else {
      o[0] = l * mix.gain_left;
      o[1] = r * mix.gain_right;
    }
  }
  // Samples past the last whole frame, if any, stay silent.
  std::fill(out + frames * channels, out + samples, 0.0f);

  meters.frames.fetch_add(read);
  if (underrun) meters.underruns.fetch_add(1);
}

}  // namespace audio::output
