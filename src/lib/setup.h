// The start-up pieces that need no window system: the main window's definition, the data
// folder, the setup step and the handlers of window and application events.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.h"
#include "util/result.h"

namespace korv_lib {

// The one window created at start.
struct WindowConfig {
  const char* label;
  const char* url;  // a page of the embedded front end
  const char* title;
  int width;        // logical pixels
  int height;
  bool resizable;
  bool maximizable;
  bool decorations;
};
inline constexpr WindowConfig MAIN_WINDOW = {"main", "index.html", "Vantu Radio", 550, 232, false, false, false};

inline constexpr const char* PRODUCT_NAME = "Vantu Radio";
inline constexpr const char* VERSION = "1.0.9";
inline constexpr const char* IDENTIFIER = "app.korv.player";

// The user's data folder joined with "kOrv"; nothing when the platform cannot name it.
// Nothing is created here.
std::optional<std::filesystem::path> data_folder();

// The setup step: starts the audio engine with the tap thread and the events thread (which
// need no managed state), then registers the managed state in its fixed order. Fails when the data
// folder cannot be determined.
util::Result<void> setup(commands::App& app);

enum class WindowEvent { FocusGained, FocusLost, Destroyed };

// Window events: only the main window's matter. Its focus brings back the windows hidden
// with it when it was minimised; its destruction runs the exit hooks and asks the
// application to exit with status 0, whatever other windows are open.
void on_window_event(commands::App& app, std::string_view label, WindowEvent event);

// Links opened from outside: the first whose path begins "/s/" is kept for `pending_link`
// (replacing a waiting one) and emitted as "open-link"; the rest are ignored.
void on_links_opened(commands::App& app, const std::vector<std::string>& links);

// A request to exit: runs the exit hooks; it is never prevented.
void on_exit_requested(commands::App& app);

}  // namespace korv_lib
