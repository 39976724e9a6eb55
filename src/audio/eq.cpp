/*
 * Turns equalizer gains in decibels into the filter coefficients the processing loops run, and
 * moves gains to and from JSON. Reading checks shape and type but not range, so
 * `Settings::clamped` has to come between a parsed value and `Eq::update`. Each `update` takes one
 * small step towards its target, rebuilds the coefficients of the bands that moved and refreshes
 * the flags by which the loops in the header skip idle bands.
 */
#include "audio/eq.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <numbers>

namespace audio::eq {

namespace {

// `std::clamp` only compares, and comparisons with NaN are false, so NaN would pass through it;
// hence the test first. Infinity becomes 0 dB as well, not the 12 dB limit.
float safe_db(float v) {
  if (!std::isfinite(v)) return 0.0f;
  return std::clamp(v, -MAX_DB, MAX_DB);
}

}  // namespace

Settings Settings::clamped() const {
  Settings s = *this;
  s.preamp = safe_db(preamp);
  for (auto& b : s.bands) b = safe_db(b);
  return s;
}

std::vector<Preset> builtin() {
  struct Row {
    const char* name;
    std::array<float, BANDS> bands;
    float preamp;
  };
  static const Row rows[] = {
      {"Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"Bass boost", {8, 7, 5, 2, 0, 0, 0, 0, 0, 0}, -4},
      {"Treble boost", {0, 0, 0, 0, 0, 2, 5, 7, 8, 8}, -4},
      {"Bass and treble", {6, 5, 2, 0, -2, 0, 3, 5, 6, 6}, -4},
      {"Rock", {5, 3, -2, -4, -1, 2, 5, 6, 6, 6}, -3},
      {"Pop", {-1, 2, 4, 5, 3, 0, -1, -1, -1, -1}, -2},
      {"Dance", {7, 5, 2, 0, 0, -3, -4, -4, 0, 0}, -3},
      {"Jazz", {3, 2, 1, 2, -1, -1, 0, 1, 2, 3}, -2},
      {"Classical", {0, 0, 0, 0, 0, 0, -4, -4, -4, -6}, 0},
      {"Acoustic", {3, 3, 2, 0, 1, 1, 2, 3, 2, 1}, -1},
      {"Spoken word", {-4, -2, 0, 2, 4, 4, 3, 1, 0, -2}, -2},
      {"Loudness", {6, 4, 0, 0, -2, 0, -1, 4, 5, 3}, -4},
      {"Small speakers", {5, 4, 3, 1, 0, -1, 0, 2, 3, 3}, -3},
      {"Headphones", {3, 5, 2, -2, -1, 1, 3, 5, 6, 6}, -2},
      {"Late night", {-3, -2, 0, 1, 2, 2, 1, -1, -2, -3}, -1},
  };
  std::vector<Preset> out;
  out.reserve(std::size(rows));
  for (const auto& r : rows) out.push_back(Preset{r.name, r.preamp, r.bands, true});
  return out;
}

double json_number(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // The float's shortest text read back as a double; both directions ignore the locale.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  double out = 0;
  std::from_chars(buf, res.ptr, out);
  return out;
}

namespace {

template <class J>
J bands_json(const std::array<float, BANDS>& bands) {
  J arr = J::array();
  for (float b : bands) arr.push_back(json_number(b));
  return arr;
}

template <class J>
const J& field(const J& j, const char* key) {
  // `find` on a value that is not an object answers `end()`, so without this test a wrong type
  // would be reported as a missing field.
  if (!j.is_object()) throw Error("invalid type: expected an object");
  auto it = j.find(key);
  if (it == j.end()) throw Error(std::string("missing field `") + key + "`");
  return *it;
}

template <class J>
float number(const J& v, const char* key) {
  if (!v.is_number()) throw Error(std::string("invalid type for field `") + key + "`: expected a number");
  return static_cast<float>(v.template get<double>());
}

template <class J>
std::array<float, BANDS> read_bands(const J& j) {
  const J& v = field(j, "bands");
  if (!v.is_array()) throw Error("invalid type for field `bands`: expected an array");
  // Comes before the loop because indexing a const JSON array past its end is undefined. The 10 in
  // the text is written out and does not follow `BANDS`.
  if (v.size() != BANDS)
    throw Error("invalid length " + std::to_string(v.size()) + " for field `bands`: expected 10 numbers");
  std::array<float, BANDS> out{};
  for (size_t i = 0; i < BANDS; ++i) out[i] = number(v[i], "bands");
  return out;
}

template <class J>
bool boolean(const J& v, const char* key) {
  if (!v.is_boolean()) throw Error(std::string("invalid type for field `") + key + "`: expected a boolean");
  return v.template get<bool>();
}

template <class J>
void write_settings(J& j, const Settings& s) {
  j = J::object();
  j["on"] = s.on;
  j["preamp"] = json_number(s.preamp);
  j["bands"] = bands_json<J>(s.bands);
}

template <class J>
void read_settings(const J& j, Settings& s) {
  // Filled aside and assigned last, so a throw halfway leaves the caller's settings as they were.
  Settings out;
  out.on = boolean(field(j, "on"), "on");
  out.preamp = number(field(j, "preamp"), "preamp");
  out.bands = read_bands(j);
  s = out;
}

template <class J>
void write_preset(J& j, const Preset& p) {
  j = J::object();
  j["name"] = p.name;
  j["preamp"] = json_number(p.preamp);
  j["bands"] = bands_json<J>(p.bands);
  j["builtin"] = p.builtin;
}

template <class J>
void read_preset(const J& j, Preset& p) {
  Preset out;
  const J& name = field(j, "name");
  if (!name.is_string()) throw Error("invalid type for field `name`: expected a string");
  out.name = name.template get<std::string>();
  out.preamp = number(field(j, "preamp"), "preamp");
  out.bands = read_bands(j);
  // The `field` calls above have already proved `j` an object. Only an absent key means false; a
  // present null or number throws.
  auto it = j.find("builtin");
  out.builtin = it != j.end() && boolean(*it, "builtin");
  p = std::move(out);
}

}  // namespace

void to_json(nlohmann::json& j, const Settings& s) { write_settings(j, s); }
void to_json(nlohmann::ordered_json& j, const Settings& s) { write_settings(j, s); }
void from_json(const nlohmann::json& j, Settings& s) { read_settings(j, s); }
void from_json(const nlohmann::ordered_json& j, Settings& s) { read_settings(j, s); }
void to_json(nlohmann::json& j, const Preset& p) { write_preset(j, p); }
void to_json(nlohmann::ordered_json& j, const Preset& p) { write_preset(j, p); }
void from_json(const nlohmann::json& j, Preset& p) { read_preset(j, p); }
void from_json(const nlohmann::ordered_json& j, Preset& p) { read_preset(j, p); }

Biquad peaking(float freq, float gain_db, float rate) {
  // Divides by 40, not 20, because the gain at the centre is a squared: +12 dB gives a = 1.995 and
  // a centre gain of about 3.98. At 0 dB a is 1, the b and a coefficients match, and the filter
  // passes its input unchanged.
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w0 = 2.0f * std::numbers::pi_v<float> * freq / rate;
  const float alpha = std::sin(w0) / 2.8f;
  const float cosw = std::cos(w0);
  const float a0 = 1.0f + alpha / a;
  Biquad c;
  c.b0 = (1.0f + alpha * a) / a0;
  c.b1 = (-2.0f * cosw) / a0;
  c.b2 = (1.0f - alpha * a) / a0;
  c.a1 = (-2.0f * cosw) / a0;
  c.a2 = (1.0f - alpha / a) / a0;
  return c;
}

Eq::Eq(uint32_t rate) : rate_(static_cast<float>(rate)) {
  for (size_t b = 0; b < BANDS; ++b) {
    coef_[b] = peaking(FREQUENCIES[b], 0.0f, rate_);
    refresh_active(b);
  }
}

// Has to run after every change to `gains_[band]`. At 32000 Hz the limit is 14400, so the 14000 Hz
// band may run and the 16000 Hz one never does. `any_active_` is rebuilt from all bands, since
// another may still be running when this one stops.
void Eq::refresh_active(size_t band) {
  active_[band] = gains_[band] != 0.0f &&
                  static_cast<double>(FREQUENCIES[band]) < 0.45 * static_cast<double>(rate_);
  any_active_ = false;
  for (bool a : active_) any_active_ = any_active_ || a;
}

// The clamp shortens the last step so that a gain does not overshoot: from 0 to 8 dB takes 32
// calls. Switching off glides back to 0 dB the same way, and a band goes idle only on arriving
// there. A NaN target would stick in the gain for good, as each later difference would be NaN too.
void Eq::update(const Settings& target) {
  const float want_pre = target.on ? target.preamp : 0.0f;
  if (want_pre != preamp_) {
    preamp_ += std::clamp(want_pre - preamp_, -STEP, STEP);
    preamp_gain_ = std::pow(10.0f, preamp_ / 20.0f);
  }
  for (size_t b = 0; b < BANDS; ++b) {
    const float want = target.on ? target.bands[b] : 0.0f;
    if (want == gains_[b]) continue;
    gains_[b] += std::clamp(want - gains_[b], -STEP, STEP);
    coef_[b] = peaking(FREQUENCIES[b], gains_[b], rate_);
    refresh_active(b);
  }
}

void Eq::reset_if_not_finite() {
  // One pass over every delay value first: a value is not finite when all its exponent bits
  // are set, and then adding one to its exponent field carries into the sign bit.
  uint32_t carry = 0;
  // Infinity has exponent bits 0x7f800000, and the addition gives 0x80000000; the largest finite
  // exponent, 0x7f000000, gives 0x7f800000 and leaves the top bit clear.
  for (const auto& s : state_)
    for (float v : s) carry |= (std::bit_cast<uint32_t>(v) & 0x7f800000u) + 0x00800000u;
  if ((carry & 0x80000000u) == 0) return;
  // Only the affected bands lose their state, both channels together; the others keep theirs and
  // go on undisturbed.
  for (auto& s : state_) {
    if (!std::isfinite(s[0]) || !std::isfinite(s[1]) || !std::isfinite(s[2]) ||
        !std::isfinite(s[3]))
      s[0] = s[1] = s[2] = s[3] = 0.0f;
  }
}

}  // namespace audio::eq
