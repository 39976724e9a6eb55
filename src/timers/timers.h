// The sleep timer and the alarm.
//
// The sleep timer fades the sound out over the last minute of a chosen time and then
// stops playback; the alarm starts a station (or the queue) at a set local time, fading
// it in over a minute. Both work through the output's fade attenuation
// (`Meters::fade`, of which this module is the only writer) and the engine's commands.
// The sleep deadline lives in memory only; the alarm is the setting "alarm". Every change
// reaches the windows as the event "timers" with the `TimerState`.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "radio/browser_api.h"
#include "util/result.h"

namespace commands {
class App;
}

namespace timers {

struct Alarm {
  bool on = false;
  std::string time;  // hours and minutes as typed ("07:30")
  bool daily = false;
  std::optional<radio::browser_api::Station> station;

  // The time parsed: split at the first ":", each side trimmed of white space, an
  // unsigned decimal number of 32 bits with an optional "+"; the hour below 24, the
  // minute below 60. " 7:05 " gives (7, 5); "07:30:00" and "24:00" give none.
  std::optional<std::pair<uint32_t, uint32_t>> hour_minute() const;

  bool operator==(const Alarm&) const = default;
};

// Keys "on", "time", "daily", "station" (null when none), in this order.
void to_json(nlohmann::json& j, const Alarm& alarm);
void to_json(nlohmann::ordered_json& j, const Alarm& alarm);
// Every key optional (absent: off, "", not daily, no station), unknown keys ignored; a
// value of the wrong type throws commands::ArgError.
Alarm alarm_from_json(const nlohmann::json& value);

struct TimerState {
  std::optional<double> sleep_left;  // seconds; none while the sleep timer is off
  Alarm alarm;
};
// Keys "sleep_left" (number or null) and "alarm", in this order.
void to_json(nlohmann::json& j, const TimerState& state);
void to_json(nlohmann::ordered_json& j, const TimerState& state);

// The local date and time of day of an instant.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month 1 to 12
  int hour = 0, minute = 0;
};

// How the timers tell time and wait. Empty members are the real ones: the system clock
// (Unix seconds with fraction, 0 before 1970), `localtime_r` (so TZ holds) and sleeping.
struct Clock {
  std::function<double()> now;
  std::function<LocalTime(double unix_seconds)> local;
  std::function<void(std::chrono::milliseconds)> sleep;  // the tick's 250 ms and the stop's 400 ms
};

// The managed state. Reaches the engine, the settings store and the windows through the
// application, at each use (a state not registered is skipped).
class Timers : public std::enable_shared_from_this<Timers> {
 public:
  explicit Timers(std::weak_ptr<commands::App> app, Clock clock = {});

  // Starts the timers thread (detached): forever, sleep 250 ms, then `tick`.
  void start();

  // One pass: the sleep timer's fade and stop, the fade-in ramp, the alarm. Called by the
  // timers thread only (tests call it by hand). The stop's 400 ms wait blocks the caller.
  void tick();

  // The sleep time left and the stored alarm (the default one when it is missing or
  // unreadable). Any thread.
  TimerState state() const;

  // Sets the sleep deadline `minutes` from now, or with none clears it and restores full
  // level at once; then emits "timers". The range is the command's to check. Any thread.
  void set_sleep(std::optional<double> minutes);

 private:
  friend util::Result<void> set_alarm(Timers& timers, Alarm alarm);

  void set_fade(float attenuation) const;
  Alarm stored_alarm() const;
  void emit_state() const;

  std::weak_ptr<commands::App> app_;
  Clock clock_;

  mutable std::mutex sleep_mutex_;
  std::optional<double> deadline_;  // guarded by sleep_mutex_: Unix seconds

  std::mutex ramp_mutex_;
  bool ramp_on_ = false;     // guarded by ramp_mutex_
  double ramp_start_ = 0;    // guarded by ramp_mutex_

  std::mutex date_mutex_;
  std::string last_alarm_date_;  // guarded by date_mutex_: "YYYY-MM-DD" of the last firing
};

// Checks and stores the alarm as the setting "alarm", then emits "timers". "Set a time
// like 07:30 for the alarm." when it is on with a time that does not parse (nothing is
// stored); the settings store's error text (no event then). The last alarm date stays, so
// an alarm moved to a later minute of the day it fired does not fire again that day.
util::Result<void> set_alarm(Timers& timers, Alarm alarm);

}  // namespace timers

// Alarms as command arguments.
template <>
struct commands::FromJson<timers::Alarm> {
  static timers::Alarm read(const nlohmann::json& v) { return timers::alarm_from_json(v); }
};
