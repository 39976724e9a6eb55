// The shell's own commands and the link slot they share with start-up.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/table.h"

namespace audio::engine {
class Engine;
}
namespace settings {
class Settings;
}

namespace commands {

// The last link opened from outside that no window has taken yet.
struct PendingLink {
  std::mutex mutex;
  std::optional<std::string> link;
};
extern PendingLink PENDING_LINK;

// Takes the waiting link, leaving the slot empty; null when none waits.
std::optional<std::string> pending_link();
// Front-end diagnostics: accepted and dropped.
void report(std::string name, nlohmann::json data);
// Answers null, always (it needs the engine to be running).
std::optional<std::string> selftest(audio::engine::Engine& engine);
// Stores a value under the key (any key, null included) and rewrites the settings file.
util::Result<void> set_setting(settings::Settings& settings, std::string key, nlohmann::json value);
// The stored value, or null.
nlohmann::json get_setting(settings::Settings& settings, std::string key);
// Shows the file in the file manager.
util::Result<void> reveal_file(App& app, std::string path);

// pending_link, report, selftest, set_setting, get_setting, reveal_file.
void register_shell_commands(Table& table);

}  // namespace commands
