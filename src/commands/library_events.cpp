/*
 * Builds a status callback that holds the App weakly, so it never prolongs the App's life.
 */
#include "commands/library_events.h"

namespace commands {

library::StatusCallback library_status_events(std::weak_ptr<App> app) {
  return [app = std::move(app)](const library::Status& status) {
    if (auto a = app.lock()) a->emit("library", nlohmann::ordered_json(status));
  };
}

}  // namespace commands
