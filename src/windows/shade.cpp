/*
 * Folds a window by recording its height and resizability in shared state, shrinking it and
 * shifting the windows below by the change in height; the next call for that label undoes this
 * from the record. Geometry and the set of windows below are read before anything changes, since
 * the new positions are computed from the old rectangles. The mutex guards the record map, which
 * the destroy hook also edits from the window system's event thread.
 */
#include "windows/shade.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dock/dock.h"
#include "windows/windows.h"

namespace windows {

std::optional<double> Shades::height(std::string_view label) {
  std::lock_guard lock(mutex);
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto it = folded.find(label);
  if (it == folded.end()) return std::nullopt;
  return it->second.height;
}

util::Result<bool> shade(commands::App& app, std::string_view label, double bar) {
  if (label == "main") return util::Err{"the player doesn't fold"};
  auto shades = app.state<Shades>();
  if (!shades) return util::Err{"folding is not available"};
  WindowSystem& ws = app.window_system();

  std::vector<Handle> handles;
  std::vector<dock::Rect> plain;
  std::optional<size_t> at;
  for (auto& [w, r] : rects(app)) {
    auto visible = ws.is_visible(w);
    if (!visible || !*visible) continue;
    if (w.label == label) at = handles.size();
    handles.push_back(w);
    plain.push_back(r);
  }
  if (!at) return util::Err{"that window isn't open"};
  const Handle me = handles[*at];
  // The indices refer to plain, which runs parallel to handles; hidden windows are in neither, so
  // they are not shifted.
  const std::vector<size_t> below = dock::below(*at, plain);

  auto scale = ws.scale_factor(me);
  if (!scale) return util::Err{scale.error()};
  auto inner = ws.inner_size(me);
  if (!inner) return util::Err{inner.error()};
  const double width = inner->w, height = inner->h;

  double h = height;
  bool folded = false;
  {
    std::lock_guard lock(shades->mutex);
    auto it = shades->folded.find(label);
    if (it == shades->folded.end()) {
      // A window shorter than the smallest strip keeps its height, folded all the same.
      h = height < 8 ? height : std::clamp(bar, 8.0, height);
      // Read before resizing is switched off below, so that unfolding can restore it; an
      // unreadable state is stored as not resizable. The minimum size is cleared as well, since
      // the playlist's 232 px minimum would conflict with a lower strip.
      auto resizable = ws.is_resizable(me);
      shades->folded[std::string(label)] = Shade{height, resizable && *resizable, me.id};
      (void)ws.set_min_inner_size(me, std::nullopt);
      (void)ws.set_resizable(me, false);
      folded = true;
    } else {
      // Copied because erasing the entry invalidates the iterator.
      const Shade before = it->second;
      shades->folded.erase(it);
      (void)ws.set_resizable(me, before.resizable);
      if (auto min = min_inner_size(label)) (void)ws.set_min_inner_size(me, *min);
      h = before.height;
    }
  }
  if (folded) {
    // The entry belongs to this window: a window opened later under the label starts
    // unfolded. Registered outside the lock, since the hook takes it.
    std::weak_ptr<Shades> weak = shades;
    (void)ws.on_destroyed(me, [weak, label = me.label, id = me.id] {
      auto s = weak.lock();
      if (!s) return;
      std::lock_guard lock(s->mutex);
      auto it = s->folded.find(label);
      // The id check spares the entry of a newer window with the same label. Each fold adds
      // another hook, and a hook that finds no matching entry does nothing.
      if (it != s->folded.end() && it->second.window == id) s->folded.erase(it);
    });
  }

  if (auto r = ws.set_inner_size(me, {width, h}); !r) return util::Err{r.error()};
  // Folding from 348 to 28 gives -320, which moves the windows below up; unfolding gives +320 and
  // moves them down again.
  const double shift = h - height;
  for (size_t i : below) (void)ws.set_position(handles[i], {plain[i].x, plain[i].y + shift});
  return folded;
}

bool is_shaded(commands::App& app, std::string_view label) {
  auto shades = app.state<Shades>();
  return shades && shades->height(label).has_value();
}

}  // namespace windows
