// The commands of the update check.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "updates/updates.h"
#include "util/result.h"

namespace settings {
class Settings;
}

namespace commands {

class App;
class Table;

struct UpdateCheck {
  std::optional<updates::Update> update;
  bool auto_check = true;  // "auto"
  std::string current;
};
// Keys "update" (null when none), "auto", "current", in this order.
void to_json(nlohmann::json& j, const UpdateCheck& c);
void to_json(nlohmann::ordered_json& j, const UpdateCheck& c);

// "update_check": fetches the feed when forced, or when automatic checks are on
// ("updateAuto" not false) and more than 71,999 s passed since "updateChecked"; a
// successful check (an update or none) renews "updateChecked", a failed one answers its
// text and leaves it. Blocking (the pool).
util::Result<UpdateCheck> update_check(settings::Settings& settings, const updates::Config& config, bool force);

// "update_download": opens an accepted address in the browser. "That download isn't
// from Vantu Radio's own server." otherwise. Waits for the desktop (a task worker).
util::Result<void> update_download(App& app, const updates::Config& config, const std::string& url);

// "update_check" (pool), "update_auto" (main), "update_download" (task); the managed
// `updates::Config` says where they look.
void register_update_commands(Table& table);

}  // namespace commands
