// The commands of the sleep timer and the alarm.
#pragma once

#include <optional>

#include "timers/timers.h"
#include "util/result.h"

namespace commands {

class Table;

// "sleep_set": "Pick a time up to a day." for a number below 0, above 1,440 or not a
// number (nothing changes); 0 stops playback at the next tick.
util::Result<void> sleep_set(timers::Timers& timers, std::optional<double> minutes);

// "sleep_set" and "timers_state" on the main thread; "alarm_set" (it writes the settings
// file) on a task worker.
void register_timer_commands(Table& table);

}  // namespace commands
