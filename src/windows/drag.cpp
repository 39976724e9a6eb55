/*
 * Captures window rectangles when a drag starts, then computes each move from that snapshot and
 * posts the new positions to the window system. The snapshot lives in the app's `Drags` state
 * under its mutex, and a move before a start or after an end does nothing.
 */
#include "windows/drag.h"

#include <algorithm>

#include "windows/windows.h"

namespace windows {

void drag_start(commands::App& app, std::string_view label) {
  auto drags = app.state<Drags>();
  if (!drags) return;
  auto list = rects(app);
  auto at = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first.label == label; });
  if (at == list.end()) return;
  const size_t index = static_cast<size_t>(at - list.begin());
  std::vector<size_t> moving{index};
  if (label == "main") {
    std::vector<dock::Rect> plain;
    for (const auto& [w, r] : list) plain.push_back(r);
    // `plain` keeps the order of `list`, so the indices `group` returns fit both.
    moving = dock::group(index, plain);
  }
  Drag drag;
  drag.screens = screens(app);
  for (size_t i = 0; i < list.size(); ++i) {
    if (std::find(moving.begin(), moving.end(), i) != moving.end())
      drag.moving.push_back(list[i]);
    else
      drag.others.push_back(list[i].second);
  }
  // Locked only for the swap, after the windows and screens have been queried.
  std::lock_guard lock(drags->mutex);
  drags->drag = std::move(drag);
}

void drag_move(commands::App& app, double dx, double dy) {
  auto drags = app.state<Drags>();
  if (!drags) return;
  std::lock_guard lock(drags->mutex);
  if (!drags->drag) return;
  const Drag& drag = *drags->drag;
  std::vector<dock::Rect> moved;
  moved.reserve(drag.moving.size());
  for (const auto& [w, r] : drag.moving) moved.push_back({r.x + dx, r.y + dy, r.w, r.h});
  // One shift serves all moving windows, so their distances to each other stay unchanged.
  auto [sx, sy] = dock::snap(moved, drag.others, drag.screens);
  std::vector<std::pair<Handle, Point>> targets;
  targets.reserve(moved.size());
  for (size_t i = 0; i < moved.size(); ++i)
    targets.emplace_back(drag.moving[i].first, Point{moved[i].x + sx, moved[i].y + sy});
  WindowSystem& ws = app.window_system();
  // The task owns its targets, so it needs neither the lock nor the drag, which may have ended by
  // the time it runs.
  ws.post([&ws, targets = std::move(targets)] {
    for (const auto& [w, p] : targets) (void)ws.set_position(w, p);
  });
}

void drag_end(commands::App& app) {
  auto drags = app.state<Drags>();
  if (!drags) return;
  std::lock_guard lock(drags->mutex);
  drags->drag.reset();
}

}  // namespace windows
