// The ten-band graphic equalizer: what the user set (`Settings`), named gain sets
// (`Preset`, with the fifteen built-in ones) and the filter bank the render callback runs
// (`Eq`).
//
// `Settings` and `Preset` are plain values usable on any thread. Their JSON forms keep the
// key order ("on", "preamp", "bands" / "name", "preamp", "bands", "builtin") when written to
// `nlohmann::ordered_json`, and every 32-bit float is written as its shortest text (8.2, not
// 8.199999809265137). Reading throws `audio::eq::Error` with a text for the user.
//
// `Eq` belongs to the render thread: it is a fixed-size value, and `update`, `process` and
// `reset_if_not_finite` neither allocate nor block.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio::eq {

constexpr size_t BANDS = 10;
// Band centre frequencies in Hz, 60 Hz first.
constexpr std::array<float, BANDS> FREQUENCIES = {60,    170,   310,    600,    1000,
                                                  3000,  6000,  12000,  14000,  16000};
// Gains and the preamp are kept within -MAX_DB .. +MAX_DB.
constexpr float MAX_DB = 12.0f;

// A failure to read settings or presets (JSON or EQ library files); `what()` is the text
// shown to the user.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Settings {
  bool on = false;
  float preamp = 0;                   // dB
  std::array<float, BANDS> bands{};   // dB, 60 Hz first

  // The same settings with the preamp and every band made safe: not finite -> 0, finite
  // values limited to -12 .. +12 dB. `on` is kept.
  Settings clamped() const;

  bool operator==(const Settings&) const = default;
};

struct Preset {
  std::string name;
  float preamp = 0;                   // dB
  std::array<float, BANDS> bands{};   // dB, 60 Hz first
  bool builtin = false;               // true only for the presets of `builtin()`

  bool operator==(const Preset&) const = default;
};

// The fifteen built-in presets, "Flat" first and "Late night" last, each with builtin = true.
std::vector<Preset> builtin();

// A 32-bit float as the double whose shortest text is the float's shortest text, so that a
// JSON writer prints 8.2 for 8.2f. Use it wherever a float reaches JSON.
double json_number(float value);

// JSON forms. Writing follows the key order above (use ordered_json where the order
// matters). Reading requires every key except "builtin" (absent means false), ignores
// unknown keys, accepts any number and converts it to 32-bit float, and throws `Error`
// with "missing field `{}`", or a text naming a wrong type or a "bands" array whose length
// is not ten.
void to_json(nlohmann::json& j, const Settings& s);
void to_json(nlohmann::ordered_json& j, const Settings& s);
void from_json(const nlohmann::json& j, Settings& s);
void from_json(const nlohmann::ordered_json& j, Settings& s);
void to_json(nlohmann::json& j, const Preset& p);
void to_json(nlohmann::ordered_json& j, const Preset& p);
void from_json(const nlohmann::json& j, Preset& p);
void from_json(const nlohmann::ordered_json& j, Preset& p);

// Peaking-filter coefficients of one band (Q = 1.4), already divided by a0.
struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
// The coefficients for centre frequency `freq` Hz, gain `gain_db` and sample rate `rate`,
// computed in 32-bit float.
Biquad peaking(float freq, float gain_db, float rate);

// The filter bank: preamp and ten biquads in transposed direct form II, with gains that
// glide towards the settings by at most 0.25 dB per `update`.
class Eq {
 public:
  // Flat at 0 dB for output rate `rate`.
  explicit Eq(uint32_t rate);

  // Moves the current preamp and each band one step (at most 0.25 dB) towards the
  // settings (towards 0 dB everywhere when `on` is false) and recomputes the coefficients
  // of the bands that moved. Trusts its input: pass clamped settings.
  void update(const Settings& target);

  // Clears the delay values of every band whose state is no longer finite (a huge finite
  // input can overflow a filter), so no sample disables a band for good.
  void reset_if_not_finite();

  // Runs one stereo frame through the preamp and the active bands. A band is skipped when
  // its current gain is exactly 0 dB or its centre is not below 0.45 x the rate.
  void process(float& left, float& right) {
    left *= preamp_gain_;
    right *= preamp_gain_;
    for (size_t b = 0; b < BANDS; ++b) {
      if (!active_[b]) continue;
      const Biquad& c = coef_[b];
      float* s = state_[b];
      float y = c.b0 * left + s[0];
      s[0] = s[1] + c.b1 * left - c.a1 * y;
      s[1] = c.b2 * left - c.a2 * y;
      left = y;
      y = c.b0 * right + s[2];
      s[2] = s[3] + c.b1 * right - c.a1 * y;
      s[3] = c.b2 * right - c.a2 * y;
      right = y;
    }
  }

  // The same for `frames` interleaved stereo frames: each sample goes through exactly the
  // operations of `process`, in the same order, so the results are the same bits. Skips the
  // band loop when no band is active.
  void process_block(float* lr, size_t frames) {
    const float g = preamp_gain_;
    if (g != 1.0f)  // a product with 1 is the same number
      for (size_t i = 0; i < 2 * frames; ++i) lr[i] *= g;
    if (!any_active_) return;
    // Frame after frame through the active bands: consecutive frames of different bands
    // overlap in the processor, where one band over many frames would be one long chain.
    size_t active[BANDS];
    size_t count = 0;
    for (size_t b = 0; b < BANDS; ++b)
      if (active_[b]) active[count++] = b;
    for (size_t i = 0; i < frames; ++i) {
      float left = lr[2 * i], right = lr[2 * i + 1];
      for (size_t k = 0; k < count; ++k) {
        const Biquad& c = coef_[active[k]];
        float* s = state_[active[k]];
        float y = c.b0 * left + s[0];
        s[0] = s[1] + c.b1 * left - c.a1 * y;
        s[1] = c.b2 * left - c.a2 * y;
        left = y;
        y = c.b0 * right + s[2];
        s[2] = s[3] + c.b1 * right - c.a1 * y;
        s[3] = c.b2 * right - c.a2 * y;
        right = y;
      }
      lr[2 * i] = left;
      lr[2 * i + 1] = right;
    }
  }

  float rate() const { return rate_; }
  float preamp() const { return preamp_; }         // current preamp, dB
  float preamp_gain() const { return preamp_gain_; }  // linear
  float gain(size_t band) const { return gains_[band]; }  // current gain, dB
  const Biquad& coefficients(size_t band) const { return coef_[band]; }
  // Whether `process` runs the band at its current gain.
  bool active(size_t band) const { return active_[band]; }

  static constexpr float STEP = 0.25f;  // dB per update

 private:
  void refresh_active(size_t band);

  float state_[BANDS][4] = {};  // per band: left s1, s2, right s1, s2
  Biquad coef_[BANDS];
  float rate_;
  float preamp_ = 0;
  float gains_[BANDS] = {};
  float preamp_gain_ = 1.0f;
  bool active_[BANDS] = {};
  bool any_active_ = false;
};

}  // namespace audio::eq
