// Dragging windows by their own title areas: the player drags its docked group, any other
// window drags itself alone. The drag keeps the start rectangles, so each move is computed
// afresh from them (moves are idempotent and may be skipped) and snaps to the edges of the
// other windows and the screens.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app.h"
#include "dock/dock.h"
#include "windows/window_system.h"

namespace windows {

// The drag in progress, captured at its start.
struct Drag {
  std::vector<std::pair<Handle, dock::Rect>> moving;  // in label order
  std::vector<dock::Rect> others;                     // every other open window, in label order
  std::vector<dock::Rect> screens;
};

// Managed state: at most one drag at a time.
struct Drags {
  std::mutex mutex;
  std::optional<Drag> drag;  // guarded by mutex
};

// Starts a drag of the window with that label ("main": its whole docked group), replacing
// any earlier drag. A label that is not open leaves the state as it was.
void drag_start(commands::App& app, std::string_view label);
// Moves the dragged windows to their start positions plus (dx, dy) plus the snapping
// shift, as one task posted to the window system's event thread; failures are ignored.
// Without a drag it does nothing.
void drag_move(commands::App& app, double dx, double dy);
// Forgets the drag.
void drag_end(commands::App& app);

}  // namespace windows
