// The library's status callback of the running program: each published status goes to
// every window as the event "library". It only hands the event on (App::emit queues it
// for the main thread) and never waits; statuses reach the windows in the order the
// library published them.
#pragma once

#include <memory>

#include "commands/app.h"
#include "library/library.h"

namespace commands {

// A callback that emits "library" with the status as payload while the application
// lives; a failure to emit is ignored.
library::StatusCallback library_status_events(std::weak_ptr<App> app);

}  // namespace commands
