// Layouts in the settings store ("layouts", "defaultLayout"): their commands, the first
// run's block and the launch layout.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "windows/layouts.h"

namespace settings {
class Settings;
}

namespace commands {

class App;
class Table;

// The answer of "layouts".
struct LayoutsInfo {
  std::vector<std::string> names;
  std::optional<std::string> default_name;
};
// Keys names, default.
void to_json(nlohmann::ordered_json& j, const LayoutsInfo& i);

// Every element stored under "layouts" (elements that do not read are kept as they are);
// empty when the value is absent or not an array.
std::vector<layouts::Stored> saved_layouts(settings::Settings& settings);
// The text under "defaultLayout"; none when absent or not a text.
std::optional<std::string> default_layout(settings::Settings& settings);

util::Result<std::string> layout_save(App& app, settings::Settings& settings, const std::string& name);
util::Result<void> layout_delete(settings::Settings& settings, const std::string& name);
util::Result<void> layout_default(settings::Settings& settings, const std::optional<std::string>& name);
LayoutsInfo layouts_info(settings::Settings& settings);
// Opens the layout's windows (a failure stops before anything moves), closes the
// secondary windows it lacks, then places every window of it.
util::Result<void> layout_apply(App& app, settings::Settings& settings, const std::string& name);

// The first start: marks "welcomed", and when nothing was chosen before ("layouts",
// "defaultLayout", "look" all unset) saves the block on the primary screen as the layout
// "Vantu Radio", opens it at launch and picks the default visualizer when none is set.
void first_run(App& app, settings::Settings& settings);
// The start-up task: the first run, then the launch layout after `wait` on the blocking
// pool; a failure is written to the standard error stream as "default layout: {}".
void open_default_layout(App& app, int wait_ms = 300);

// "layout_save", "layout_delete", "layout_default", "layouts", "window_shade",
// "window_shaded", "minimize_player" (main thread), "layout_apply" (task).
void register_layout_commands(Table& table);

}  // namespace commands
