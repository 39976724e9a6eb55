/*
 * Hides the windows docked to the player as it is minimised and shows them once it is back.
 * Minimising fills a shared list of labels and starts a detached thread that polls the player;
 * whichever caller of player_back comes first takes the whole list. The thread shares ownership of
 * the app and the list, so both stay alive while it runs.
 */
#include "windows/tuck.h"

#include <memory>
#include <optional>
#include <thread>

#include "dock/dock.h"
#include "windows/windows.h"

namespace windows {

namespace {

using std::chrono::milliseconds;

void watch(std::shared_ptr<commands::App> app, std::shared_ptr<Tucked> tucked) {
  tucked->sleep(milliseconds(1200));
  for (;;) {
    tucked->sleep(milliseconds(200));
    {
      std::lock_guard lock(tucked->mutex);
      // Empty when the windows were already brought back by another caller, or when none were
      // hidden.
      if (tucked->labels.empty()) break;
    }
    auto main = app->window_system().find("main");
    if (!main) break;
    auto minimized = app->window_system().is_minimized(*main);
    // A failed query does not count as restored; the loop looks again after the next sleep.
    if (minimized && !*minimized) {
      player_back(*app);
      break;
    }
  }
  --tucked->watchers;
}

}  // namespace

void minimize_player(commands::App& app) {
  auto tucked = app.state<Tucked>();
  if (!tucked) return;
  WindowSystem& ws = app.window_system();
  std::vector<Handle> handles;
  std::vector<dock::Rect> plain;
  std::optional<size_t> player;
  for (auto& [w, r] : rects(app)) {
    auto visible = ws.is_visible(w);
    if (!visible || !*visible) continue;
    if (auto minimized = ws.is_minimized(w); minimized && *minimized) continue;
    if (w.label == "main") player = handles.size();
    handles.push_back(w);
    plain.push_back(r);
  }
  if (!player) return;
  {
    std::lock_guard lock(tucked->mutex);
    for (size_t i : dock::group(*player, plain)) {
      if (i == *player) continue;
      // Only windows that were really hidden are recorded for showing later.
      if (ws.hide(handles[i])) tucked->labels.push_back(handles[i].label);
    }
  }
  (void)ws.minimize(handles[*player]);
  // Counted before the thread starts, so the thread's own decrement cannot come first.
  ++tucked->watchers;
  std::thread(watch, app.shared_from_this(), tucked).detach();
}

void player_back(commands::App& app) {
  auto tucked = app.state<Tucked>();
  if (!tucked) return;
  std::vector<std::string> labels;
  {
    std::lock_guard lock(tucked->mutex);
    // Swapping under the lock empties the list in one step, and the window calls then run without
    // holding it.
    labels.swap(tucked->labels);
  }
  WindowSystem& ws = app.window_system();
  for (const auto& label : labels)
    if (auto w = ws.find(label)) (void)ws.show(*w);
}

}  // namespace windows
