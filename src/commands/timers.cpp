/*
 * Bounds the sleep time before it reaches the timers, and ties the timer commands to their threads
 * and argument sources.
 */
#include "commands/timers.h"

#include <cmath>

#include "commands/table.h"

namespace commands {

util::Result<void> sleep_set(timers::Timers& timers, std::optional<double> minutes) {
  // NaN compares false with everything, so it needs its own test; 0 and 1440 pass, as does an
  // absent value.
  if (minutes && (std::isnan(*minutes) || *minutes < 0 || *minutes > 1440))
    return util::Err{"Pick a time up to a day."};
  timers.set_sleep(minutes);
  return {};
}

void register_timer_commands(Table& t) {
  t.main("sleep_set", sleep_set, state<timers::Timers>("timers"), arg<std::optional<double>>("minutes"));
  t.task("alarm_set", timers::set_alarm, state<timers::Timers>("timers"), arg<timers::Alarm>("alarm"));
  t.main("timers_state", [](timers::Timers& timers) { return timers.state(); }, state<timers::Timers>("timers"));
}

}  // namespace commands
