// Docking geometry: which windows are attached to each other, which hang below a window,
// and how far a dragged set of windows must shift to land on nearby edges. Pure functions
// over lists of rectangles; they answer positions in the list and keep no state.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace dock {

// A rectangle in logical pixels, desktop coordinates, y growing downward. Windows and
// screens use the same type.
struct Rect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// How far an edge may be from another and still count as touching, and how far a dragged
// window reaches for an edge to snap to.
inline constexpr double TOUCH = 1;
inline constexpr double SNAP = 12;

// a and b touch side by side or one above the other, sharing more than 1 px of that edge.
bool attached(const Rect& a, const Rect& b);
// b hangs under a: b's top lies on a's bottom edge and they share more than 1 px of it.
bool hangs_under(const Rect& a, const Rect& b);

// Every rectangle attached to rects[index], directly or through others, breadth first in
// index order, beginning with index. `index` must be a valid position.
std::vector<size_t> group(size_t index, const std::vector<Rect>& rects);

// The rectangles that must follow rects[index] when its height changes: those reached
// through attachments whose top is not above its bottom edge (less 1 px), leaving out any
// that hang under a window that does not move (and what is reached only through those).
// `index` itself is not in the list; it must be a valid position.
std::vector<size_t> below(size_t index, const std::vector<Rect>& rects);

// The shift (dx, dy) that lands an edge of the moving rectangles on an edge of another
// window (outside edges) or a screen (inside edges) within 12 px; 0 on an axis with
// nothing in reach. Allocates nothing.
std::pair<double, double> snap(const std::vector<Rect>& moving, const std::vector<Rect>& others,
                               const std::vector<Rect>& screens);

}  // namespace dock
