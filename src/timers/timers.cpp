/*
 * Runs a sleep timer and an alarm from one background loop that sleeps 250 ms and then calls
 * `tick`. Each pass reads the sleep deadline, the fade-in ramp and the stored alarm afresh and
 * turns them into a fade value and engine commands; a fade of 0 is full level and 1 is silence.
 * `set_sleep` and `set_alarm` store the deadline or the setting, and a later pass acts on it. The
 * deadline, the ramp and the last alarm date each have their own mutex.
 */
#include "timers/timers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "audio/engine.h"
#include "audio/snapshot.h"
#include "commands/app.h"
#include "commands/play_station.h"
#include "settings/settings.h"
#include "util/text.h"

namespace timers {

using nlohmann::json;

namespace {

// One side of the time. `from_chars` takes neither white space nor a "+", so both are removed
// first, and it must consume the whole text: "30:00", the minute side of "07:30:00", stops at the
// ":" and gives none.
std::optional<uint32_t> time_part(std::string_view text) {
  text = util::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A template so that both JSON types share one writer. The key order holds for `ordered_json`;
// plain `json` sorts its keys.
template <class J>
void alarm_json(J& j, const Alarm& a) {
  j = J::object();
  j["on"] = a.on;
  j["time"] = a.time;
  j["daily"] = a.daily;
  if (a.station)
    j["station"] = *a.station;
  else
    j["station"] = nullptr;
}

template <class J>
void state_json(J& j, const TimerState& s) {
  j = J::object();
  if (s.sleep_left)
    j["sleep_left"] = *s.sleep_left;
  else
    j["sleep_left"] = nullptr;
  j["alarm"] = s.alarm;
}

double system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double seconds = std::chrono::duration<double>(since).count();
  return seconds > 0 ? seconds : 0;
}

LocalTime system_local(double unix_seconds) {
  std::time_t t = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm tm{};
  LocalTime out;
  if (!localtime_r(&t, &tm)) return out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  return out;
}

std::string date_text(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> Alarm::hour_minute() const {
  size_t colon = time.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto hour = time_part(std::string_view(time).substr(0, colon));
  auto minute = time_part(std::string_view(time).substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return std::pair{*hour, *minute};
}

void to_json(json& j, const Alarm& alarm) { alarm_json(j, alarm); }
void to_json(nlohmann::ordered_json& j, const Alarm& alarm) { alarm_json(j, alarm); }
void to_json(json& j, const TimerState& state) { state_json(j, state); }
void to_json(nlohmann::ordered_json& j, const TimerState& state) { state_json(j, state); }

Alarm alarm_from_json(const json& value) {
  commands::expect_object(value, "an alarm");
  // Absent keys take their defaults; a null "on", "time" or "daily" is of the wrong type.
  auto flag = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && commands::read<bool>(*it);
  };
  Alarm a;
  a.on = flag("on");
  a.daily = flag("daily");
  // Kept as typed, even when it does not parse: the check comes later, in `set_alarm` and `tick`.
  if (auto it = value.find("time"); it != value.end()) a.time = commands::read<std::string>(*it);
  a.station = commands::field<std::optional<radio::browser_api::Station>>(value, "station");
  return a;
}

Timers::Timers(std::weak_ptr<commands::App> app, Clock clock) : app_(std::move(app)), clock_(std::move(clock)) {
  // Calling an empty `std::function` throws, so the gaps are filled here and the other methods
  // call the clock unchecked.
  if (!clock_.now) clock_.now = system_now;
  if (!clock_.local) clock_.local = system_local;
  if (!clock_.sleep) clock_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

void Timers::start() {
  try {
    // The thread's own `shared_ptr` keeps the object alive for the detached loop. The object must
    // already be owned by a `shared_ptr` when `start` is called.
    std::thread([self = shared_from_this()] {
      // The timers thread.
      for (;;) {
        self->clock_.sleep(std::chrono::milliseconds(250));
        // An exception that leaves a thread's function ends the process, so a failed pass is
        // printed and the loop goes on.
        try {
          self->tick();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "timers: %s\n", e.what());
        }
      }
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "timers: could not start: %s\n", e.what());
  }
}

void Timers::set_fade(float attenuation) const {
  auto app = app_.lock();
  if (!app) return;
  if (auto engine = app->state<audio::engine::Engine>()) engine->shared()->meters->fade.store(attenuation);
}

Alarm Timers::stored_alarm() const {
  auto app = app_.lock();
  auto settings = app ? app->state<settings::Settings>() : nullptr;
  if (!settings) return {};
  json value = settings->get("alarm");
  try {
    return alarm_from_json(value);
  } catch (const std::exception&) {
    return {};
  }
}

TimerState Timers::state() const {
  TimerState out;
  // This mutex is not recursive: whoever calls `state` or `emit_state` must have released it,
  // which is why the setters and `tick` lock it in small blocks.
  std::lock_guard hold(sleep_mutex_);
  // A deadline that has passed stays set until `tick` clears it, so the difference can be negative
  // for a while; 0 is reported then.
  if (deadline_) out.sleep_left = std::max(*deadline_ - clock_.now(), 0.0);
  out.alarm = stored_alarm();
  return out;
}

void Timers::emit_state() const {
  auto app = app_.lock();
  if (!app) return;
  app->emit("timers", nlohmann::ordered_json(state()));  // a failure to emit is ignored
}

void Timers::set_sleep(std::optional<double> minutes) {
  if (minutes) {
    double deadline = clock_.now() + 60 * *minutes;
    std::lock_guard hold(sleep_mutex_);
    deadline_ = deadline;
  } else {
    {
      std::lock_guard hold(sleep_mutex_);
      deadline_.reset();
    }
    set_fade(0);
  }
  emit_state();
}

void Timers::tick() {
  // 1. The sleep timer.
  double now = clock_.now();
  // A copy, so the mutex is free during the fade and the wait. It also tells later whether the
  // deadline is still the same one.
  std::optional<double> deadline;
  {
    std::lock_guard hold(sleep_mutex_);
    deadline = deadline_;
  }
  if (deadline) {
    double left = *deadline - now;
    // With 90 seconds left the fade is 0, with 45 it is 0.25, and at the deadline or after it 1.
    set_fade(static_cast<float>(1 - std::clamp(left / 60, 0.0, 1.0)));
    if (left <= 0) {
      auto app = app_.lock();
      auto engine = app ? app->state<audio::engine::Engine>() : nullptr;
      if (engine) engine->send(audio::engine::Cmd{audio::engine::Cmd::Stop{}});
      // Lets go of the application before the wait; `set_fade` and `emit_state` lock it again for
      // themselves.
      app.reset();
      clock_.sleep(std::chrono::milliseconds(400));  // the sound is silent already
      set_fade(0);
      {
        // A sleep time set during the wait is a new one and stays.
        std::lock_guard hold(sleep_mutex_);
        if (deadline_ == deadline) deadline_.reset();
      }
      emit_state();
    }
  }

  // 2. The fade-in ramp; a running sleep timer keeps the attenuation to itself.
  std::optional<float> ramp_fade;
  {
    std::lock_guard hold(ramp_mutex_);
    if (ramp_on_) {
      double t = now - ramp_start_;
      double x = std::clamp(t / 60, 0.0, 1.0);
      // The square makes the level rise slowly at first: after 30 seconds x is 0.5 and the fade
      // still 0.75. While a sleep timer runs the ramp keeps ageing but writes nothing.
      if (!deadline) ramp_fade = static_cast<float>(1 - std::min(x * x, 1.0));
      if (t >= 60) ramp_on_ = false;
    }
  }
  if (ramp_fade) set_fade(*ramp_fade);

  // 3. The alarm.
  Alarm alarm = stored_alarm();
  if (!alarm.on) return;
  auto hm = alarm.hour_minute();
  if (!hm) return;
  LocalTime local = clock_.local(now);
  std::string date = date_text(local);
  // True for every pass within the alarm's minute; the date check below lets only the first one
  // through. If no pass runs in that minute, the alarm does not fire that day.
  if (static_cast<uint32_t>(local.hour) != hm->first || static_cast<uint32_t>(local.minute) != hm->second) return;
  {
    std::lock_guard hold(date_mutex_);
    if (date == last_alarm_date_) return;
    last_alarm_date_ = date;
  }
  std::fputs("alarm: waking up\n", stderr);
  // Silence comes before playback starts, or the first moments would sound at full level until the
  // next pass applies the ramp.
  set_fade(1);
  {
    std::lock_guard hold(ramp_mutex_);
    ramp_on_ = true;
    ramp_start_ = now;
  }
  {
    std::lock_guard hold(sleep_mutex_);
    // An old sleep deadline would hold back the ramp and stop the music the alarm is about to
    // start.
    deadline_.reset();
  }
  if (auto app = app_.lock()) {
    if (alarm.station) {
      commands::play_station(*app, *alarm.station);
    } else if (auto engine = app->state<audio::engine::Engine>()) {
      if (engine->snapshot().status != audio::engine::Status::Playing)
        engine->send(audio::engine::Cmd{audio::engine::Cmd::Play{}});
    }
  }
  if (!alarm.daily) {
    Alarm off = alarm;
    off.on = false;
    (void)set_alarm(*this, std::move(off));  // a failure leaves it on; it fires once a day at most
  }
  // Also covers the daily alarm and a failed store, for which `set_alarm` sends no event.
  emit_state();
}

util::Result<void> set_alarm(Timers& timers, Alarm alarm) {
  // Only an alarm that is on needs a valid time; one that is off is stored with whatever was
  // typed.
  if (alarm.on && !alarm.hour_minute()) return util::Err{"Set a time like 07:30 for the alarm."};
  auto app = timers.app_.lock();
  auto settings = app ? app->state<settings::Settings>() : nullptr;
  if (!settings) return util::Err{"no settings folder"};
  if (auto error = settings->set("alarm", json(alarm))) return util::Err{*error};
  timers.emit_state();
  return {};
}

}  // namespace timers
