#include "audio/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audio::output {

namespace {

constexpr float LIMIT_KNEE = 0.9f;  // the limiter passes magnitudes up to this unchanged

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
  constexpr float K = 1.0f - LIMIT_KNEE;
  const float a = std::fabs(x);
  if (a > LIMIT_KNEE || std::isnan(x))
    return std::copysign(LIMIT_KNEE + K * std::tanh((a - LIMIT_KNEE) / K), x);
  return x;
}

// Samples that are not finite become 0; the others keep their bits.
static void zero_not_finite(float* x, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    // All exponent bits set: infinite or NaN.
    const __m128i bad = _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), _mm_andnot_si128(bad, v));
  }
#endif
  for (; i < count; ++i) x[i] = std::isfinite(x[i]) ? x[i] : 0.0f;
}

// `frames` pairs (left, right) from `lr`.
static void fill_pairs(float* lr, size_t frames, float left, float right) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 pair = _mm_setr_ps(left, right, left, right);
  for (; i + 2 <= frames; i += 2) _mm_storeu_ps(lr + 2 * i, pair);
#endif
  for (; i < frames; ++i) {
    lr[2 * i] = left;
    lr[2 * i + 1] = right;
  }
}

// lr[i] = limit(lr[i]) and out[i] = lr[i] * gains[i] for `count` samples. Four samples at a
// time when none of them reaches the limiter's knee (nor is NaN): they pass unchanged and
// each product is the same single multiplication.
static void limit_and_scale(float* lr, const float* gains, float* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 knee = _mm_set1_ps(LIMIT_KNEE);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  for (; i + 4 <= count; i += 4) {
    const __m128 x = _mm_loadu_ps(lr + i);
    // a <= knee is false for NaN, so a NaN lane takes the scalar path too.
    if (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(x, magnitude), knee)) == 0xf) {
      _mm_storeu_ps(out + i, _mm_mul_ps(x, _mm_loadu_ps(gains + i)));
    } else {
      for (size_t k = i; k < i + 4; ++k) {
        lr[k] = limit(lr[k]);
        out[k] = lr[k] * gains[k];
      }
    }
  }
#endif
  for (; i < count; ++i) {
    lr[i] = limit(lr[i]);
    out[i] = lr[i] * gains[i];
  }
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

  // Read before the hand-off ring: every change counted here is already in place.
  const uint64_t changes = meters.changes.load(std::memory_order_acquire);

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
  bool heard = false;  // a frame was read from a ring in this callback
  const size_t frames = samples / channels;

  // The callback works in blocks. Pass 1 walks the frames of a block choosing the ring,
  // deciding which frames are read and gliding the gains (none of which depends on the
  // samples), and takes the frames read from one ring with one slice; pass 2 runs the block
  // through the equalizer and the limiter, hands it to the tap at once and writes it out.
  // Every sample meets the same operations in the same order as frame by frame.
  constexpr size_t BLOCK = 256;
  float lr[2 * BLOCK];
  float gains[2 * BLOCK];
  for (size_t base = 0; base < frames; base += BLOCK) {
    const size_t n = std::min(BLOCK, frames - base);

    // Samples of the current ring known to be there and not yet taken; refreshed from the
    // ring only when it seems short, so a producer's new samples still count at once.
    size_t run_start = 0, run_len = 0, known = 0;
    auto available = [&]() {
      if (known < 2 && mix.current) {
        const size_t size = mix.current->size();
        known = size >= 2 * run_len ? size - 2 * run_len : 0;
      }
      return known;
    };
    auto take = [&]() {
      if (run_len > 0) {
        mix.current->pop_slice(lr + 2 * run_start, 2 * run_len);
        read += run_len;
        run_len = 0;
      }
    };

    // The common case, one ring playing and nothing waiting: every frame is read while the
    // ring has one, and the gains glide towards one target.
    const bool steady = !mix.pending && mix.current && !paused;
    if (steady) {
      size_t got = 0;
      while (got < n) {
        const size_t more = std::min(n - got, mix.current->size() / 2);
        if (more == 0) break;
        mix.current->pop_slice(lr + 2 * got, 2 * more);
        got += more;
      }
      read += got;
      heard = heard || got > 0;
      std::fill(lr + 2 * got, lr + 2 * n, 0.0f);
      if (got < n && mix.current->producer_alive()) underrun = true;
      float gl = mix.gain_left, gr = mix.gain_right;
      const float tl = level * left_factor, tr = level * right_factor;
      size_t i = 0;
      for (; i < n; ++i) {
        const float nl = gl + GAIN_SMOOTHING * (tl - gl);
        const float nr = gr + GAIN_SMOOTHING * (tr - gr);
        // A step that changes neither bit pattern starts from the same values each time
        // after it, so the gains stand still from here on.
        const bool still = std::bit_cast<uint32_t>(nl) == std::bit_cast<uint32_t>(gl) &&
                           std::bit_cast<uint32_t>(nr) == std::bit_cast<uint32_t>(gr);
        gl = nl;
        gr = nr;
        gains[2 * i] = gl;
        gains[2 * i + 1] = gr;
        if (still) break;
      }
      if (i < n) fill_pairs(gains + 2 * (i + 1), n - i - 1, gl, gr);
      mix.gain_left = gl;
      mix.gain_right = gr;
    }

    for (size_t i = 0; i < (steady ? 0 : n); ++i) {
      const bool low = std::max(mix.gain_left, mix.gain_right) < SILENT_GAIN;

      // 1. Choose the ring: a fading ring keeps playing until it is silent or dry.
      if (mix.pending) {
        const bool keep = mix.current && !paused && available() >= 2 && !low;
        if (!keep) {
          take();
          if (mix.current) give_back(mix, std::move(*mix.current));
          mix.current = std::move(mix.pending->ring);
          const uint64_t generation = mix.pending->generation;
          mix.pending.reset();
          read = 0;
          known = 0;
          meters.frames.store(0);
          meters.generation.store(generation);
        }
      }

      // 2. Read one frame (taken later, with the others of its run).
      bool reads = false;
      if (mix.current && (!paused || !low)) {
        if (available() >= 2) {
          reads = true;
        } else if (mix.current->producer_alive()) {
          underrun = true;
        }
      }
      if (reads) {
        if (run_len > 0 && run_start + run_len != i) take();
        if (run_len == 0) run_start = i;
        ++run_len;
        known -= 2;
        heard = true;
      } else {
        lr[2 * i] = 0;
        lr[2 * i + 1] = 0;
      }

      // 7. Gains glide towards their target.
      const float target = paused || mix.pending ? 0.0f : level;
      mix.gain_left += GAIN_SMOOTHING * (target * left_factor - mix.gain_left);
      mix.gain_right += GAIN_SMOOTHING * (target * right_factor - mix.gain_right);
      gains[2 * i] = mix.gain_left;
      gains[2 * i + 1] = mix.gain_right;
    }
    if (!steady) take();

    zero_not_finite(lr, 2 * n);

    // 3. Equalizer update every 32 frames, between the stretches it processes; a filter that
    // overflowed starts again from rest. 4. Preamp and bands.
    for (size_t i = 0; i < n;) {
      if (mix.eq_countdown == 0) {
        mix.eq.reset_if_not_finite();
        mix.eq.update(meters.eq());
        mix.eq_countdown = EQ_UPDATE_FRAMES;
      }
      const size_t stretch = std::min<size_t>(mix.eq_countdown, n - i);
      mix.eq.process_block(lr + 2 * i, stretch);
      mix.eq_countdown -= static_cast<uint32_t>(stretch);
      i += stretch;
    }
    // 5. Limiter, 6. tap (after equalizer and limiter: the whole frames there is room
    // for), 8. write with the gains.
    float* o = out + base * channels;
    if (channels == 2) {
      limit_and_scale(lr, gains, o, 2 * n);
    } else {
      for (size_t i = 0; i < 2 * n; ++i) lr[i] = limit(lr[i]);
      if (channels == 1) {
        for (size_t i = 0; i < n; ++i) o[i] = (lr[2 * i] * gains[2 * i] + lr[2 * i + 1] * gains[2 * i + 1]) * 0.5f;
      } else {
        for (size_t i = 0; i < n; ++i, o += channels) {
          std::fill(o, o + channels, 0.0f);
          o[0] = lr[2 * i] * gains[2 * i];
          o[1] = lr[2 * i + 1] * gains[2 * i + 1];
        }
      }
    }
    const size_t fit = std::min(n, mix.tap.room() / 2);
    if (fit > 0) mix.tap.push_slice(lr, 2 * fit);
  }
  // Samples past the last whole frame, if any, stay silent.
  std::fill(out + frames * channels, out + samples, 0.0f);

  meters.frames.fetch_add(read);
  if (underrun) meters.underruns.fetch_add(1);

  // Quiet: nothing was read and nothing will be until the control thread changes
  // something (the producer is checked before the ring's size, which is then final).
  if (changes != mix.seen_changes) {
    mix.seen_changes = changes;
    mix.quiet_frames = 0;
  }
  const bool idle = !heard && !mix.pending &&
                    ((paused && std::max(mix.gain_left, mix.gain_right) < SILENT_GAIN) || !mix.current ||
                     (!mix.current->producer_alive() && mix.current->size() < 2));
  mix.quiet_frames = idle ? mix.quiet_frames + frames : 0;
  meters.quiet.store(mix.quiet_frames >= QUIET_FRAMES ? changes : 0, std::memory_order_release);
}

}  // namespace audio::output
