/*
 * Exposes the window operations as commands and turns the open windows' rectangles into records
 * for the page. Opening a window goes to a task worker, while reading the rectangles and every
 * drag step stay on the main thread.
 */
#include "commands/windows.h"

#include "commands/table.h"
#include "windows/drag.h"
#include "windows/windows.h"

namespace commands {

void to_json(nlohmann::ordered_json& j, const WindowInfo& i) {
  // A list made only of string-keyed pairs becomes an object, and the ordered type keeps the keys
  // as written here.
  j = nlohmann::ordered_json{{"label", i.label}, {"x", i.x}, {"y", i.y}, {"w", i.w}, {"h", i.h}};
}

std::vector<WindowInfo> dock_rects(App& app) {
  std::vector<WindowInfo> out;
  for (const auto& [w, r] : windows::rects(app)) out.push_back({w.label, r.x, r.y, r.w, r.h});
  return out;
}

void register_window_commands(Table& t) {
  t.task("open_eq", windows::open_eq, app());
  t.task("open_playlist", windows::open_playlist, app());
  t.task("open_library", windows::open_library, app());
  t.task("open_radio", windows::open_radio, app());
  t.task("open_visualizer", windows::open_visualizer, app());
  t.main("dock_rects", dock_rects, app());
  // The label argument is accepted and ignored: the calling window is the one dragged.
  t.main("drag_start", [](App& a, Window& w) { windows::drag_start(a, w.label()); }, app(), window());
  t.main("drag_move", windows::drag_move, app(), arg<double>("dx"), arg<double>("dy"));
  t.main("drag_end", windows::drag_end, app());
}

}  // namespace commands
