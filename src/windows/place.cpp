/*
 * Takes a snapshot of the windows on view and puts open windows back from such a list. Reading
 * swaps in the unfolded height kept by the shade state, so a record of a folded window holds its
 * full height. Placing asks for the screens once, fits each record against them and sends the
 * requests window by window; a label with no open window is skipped, so windows have to be opened
 * first.
 */
#include "windows/place.h"

#include <algorithm>
#include <limits>

#include "windows/shade.h"
#include "windows/windows.h"

namespace windows {

std::vector<layouts::Placed> placed(commands::App& app) {
  WindowSystem& ws = app.window_system();
  auto shades = app.state<Shades>();
  std::vector<layouts::Placed> out;
  for (std::string_view label : WINDOW_LABELS) {
    auto w = ws.find(label);
    if (!w) continue;
    auto visible = ws.is_visible(*w);
    if (!visible || !*visible) continue;
    // An unreadable minimised state counts as not minimised, while unreadable visibility above
    // drops the window.
    if (auto minimized = ws.is_minimized(*w); minimized && *minimized) continue;
    auto scale = ws.scale_factor(*w);
    auto pos = ws.outer_position(*w);
    auto size = ws.inner_size(*w);
    if (!scale || !pos || !size) continue;
    double h = size->h;
    if (shades)
      if (auto folded = shades->height(label)) h = *folded;
    out.push_back({std::string(label), pos->x, pos->y, size->w, h});
  }
  return out;
}

dock::Rect fit(const layouts::Placed& p, const std::vector<dock::Rect>& screens) {
  double x = p.x, y = p.y;
  const double w = p.w, h = p.h;
  auto shows = [&](const dock::Rect& s) {
    // On a 1920 x 1080 screen at (0, 0), a 550 px wide window passes with x from -510 to 1880 and
    // y from 0 to 1060.
    return y >= s.y && y + 20 <= s.bottom() && x + w - 40 >= s.x && x + 40 <= s.right();
  };
  if (!screens.empty() && std::none_of(screens.begin(), screens.end(), shows)) {
    const dock::Rect* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const dock::Rect& s : screens) {
      // The distance runs from the window's top left corner and is zero on an axis where the
      // corner lies within the screen; on a tie the earlier screen wins.
      double dx = std::max({s.x - x, 0.0, x - s.right()});
      double dy = std::max({s.y - y, 0.0, y - s.bottom()});
      double d = dx * dx + dy * dy;
      if (!nearest || d < best) {
        nearest = &s;
        best = d;
      }
    }
    // The outer max has the last word: a 2000 px wide window on a 1920 px screen at 0 gets -80
    // from the min, then 0.
    x = std::max(std::min(x, nearest->right() - w), nearest->x);
    y = std::max(std::min(y, nearest->bottom() - h), nearest->y);
  }
  return {x, y, w, h};
}

void place(commands::App& app, const std::vector<layouts::Placed>& list) {
  WindowSystem& ws = app.window_system();
  const std::vector<dock::Rect> all = screens(app);
  for (const layouts::Placed& p : list) {
    auto w = ws.find(p.label);
    if (!w) continue;
    const dock::Rect r = fit(p, all);
    if (auto minimized = ws.is_minimized(*w); minimized && *minimized) (void)ws.unminimize(*w);
    // A folded window was made non-resizable by shade, so it keeps its strip height here and is
    // only moved.
    if (auto resizable = ws.is_resizable(*w); resizable && *resizable) (void)ws.set_inner_size(*w, {r.w, r.h});
    (void)ws.set_position(*w, {r.x, r.y});
  }
}

}  // namespace windows
