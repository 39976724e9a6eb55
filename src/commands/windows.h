// The commands of the windows: opening the secondary windows, the rectangles of the open
// windows, and group dragging.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace commands {

class App;
class Table;

// One element of the "dock_rects" answer: the window's outer frame in logical pixels.
struct WindowInfo {
  std::string label;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};
// Keys label, x, y, w, h.
void to_json(nlohmann::ordered_json& j, const WindowInfo& i);

// One element for each readable open window, in label order.
std::vector<WindowInfo> dock_rects(App& app);

// "open_eq", "open_playlist", "open_library", "open_radio", "open_visualizer" (tasks),
// "dock_rects", "drag_start", "drag_move", "drag_end" (main thread).
void register_window_commands(Table& table);

}  // namespace commands
