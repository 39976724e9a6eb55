// What the program hands the shell at start: its commands, schemes, setup step and hooks.
#pragma once

#include "shell/shell.h"

namespace korv {

// The program's options, serving the front end from `assets` with the window `icon_png`.
shell::Options options(std::function<std::optional<korv_lib::Asset>(std::string_view)> assets, std::string icon_png);

}  // namespace korv
