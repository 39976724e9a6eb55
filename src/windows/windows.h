// The program's windows: the secondary windows (opened, or brought to the front when
// open), the logical rectangles of the open windows and of the screens, and the bodies of
// the open commands (also run by layouts).
//
// Every function here may run on any thread; window-system calls go through
// `App::window_system()`, which hands them to the main thread when needed.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app.h"
#include "dock/dock.h"
#include "util/result.h"
#include "windows/window_system.h"

namespace windows {

// The window labels; every list of windows follows this order.
inline constexpr std::array<std::string_view, 6> WINDOW_LABELS = {"main", "eq", "playlist", "library", "radio",
                                                                   "visualizer"};

// The minimum inner size of a label's window: 550 x 232 for "playlist", 620 x 320 for
// "library" and "radio", none for the others.
std::optional<Size> min_inner_size(std::string_view label);

// The window's outer rectangle, or the window system's error.
util::Result<dock::Rect> rect(commands::App& app, const Handle& w);
// Every open window (visible or not) whose rectangle can be read, in label order.
std::vector<std::pair<Handle, dock::Rect>> rects(commands::App& app);
// The full area of every monitor in the window system's order; empty when the query fails.
std::vector<dock::Rect> screens(commands::App& app);
// The primary monitor's full area; none when there is none or the query fails.
std::optional<dock::Rect> main_screen(commands::App& app);

// Shows and focuses an open equalizer without moving it; otherwise builds one under the
// player (or above it when it would not fit on the primary screen). Fails with the window
// system's text, and when the primary monitor cannot be asked.
util::Result<void> open_eq(commands::App& app);
// Shows and focuses the open window with that label without moving or sizing it;
// otherwise builds it with its page, title, inner size and minimum size. A new playlist
// goes under the player's group when it fits on the primary screen.
util::Result<Handle> open_docking(commands::App& app, std::string_view label, std::string_view title, double width,
                                  double height);
// Where a new playlist of that height goes: under the docked group of the first open
// window (the player), when it fits on the primary screen; none otherwise.
std::optional<Point> under_main_group(commands::App& app, double height);

// The bodies of the open commands, each with that command's effects.
util::Result<void> open_playlist(commands::App& app);
// Asks the library for a rescan first, every time.
util::Result<void> open_library(commands::App& app);
util::Result<void> open_radio(commands::App& app);
// A new visualizer window drops its audio-frame subscriptions when it goes.
util::Result<void> open_visualizer(commands::App& app);
// The body of the open command of that label ("eq", "playlist", "library", "radio",
// "visualizer"); "no window called {}" for any other.
util::Result<void> open_labelled(commands::App& app, std::string_view label);

}  // namespace windows
