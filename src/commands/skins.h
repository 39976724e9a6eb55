// The skin commands and the skin state's start-up. The four commands that change the state
// run as tasks (they read and decode files), one at a time under `Skins::command_lock`;
// each writes its settings after the in-memory change and then emits "skin" with the new
// state. The event is sent whenever the version moved, also when a later step failed, so
// windows never keep one version's address for another skin's bitmaps.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "skins/skins.h"
#include "util/result.h"

namespace settings {
class Settings;
}

namespace commands {

class App;
class Table;

// Builds the skin state: the built-in skin from `builtin_folder` (by default the resource
// folder's "skins/korv-default", or that path relative to the working folder), the user's
// skins from `data_folder`/"skins"; then the setting "skin" (a failure is written to the
// standard error stream as "skin: {}") and, unless "look" is "classic", the original look.
std::shared_ptr<skins::Skins> start_skins(App& app, const std::filesystem::path& data_folder,
                                          std::optional<std::filesystem::path> builtin_folder = std::nullopt);

skins::State skin_state(skins::Skins& skins);
util::Result<void> skin_use(App& app, skins::Skins& skins, settings::Settings& settings,
                            std::optional<std::string> name);
util::Result<std::string> skin_add(App& app, skins::Skins& skins, settings::Settings& settings, std::string path);
util::Result<void> skin_original(App& app, skins::Skins& skins, settings::Settings& settings);
util::Result<void> skin_remove(App& app, skins::Skins& skins, settings::Settings& settings, std::string name);

// "skin_state", "skin_use", "skin_add", "skin_original", "skin_remove".
void register_skin_commands(Table& table);

}  // namespace commands
