/*
 * Works out docking from plain rectangles. One breadth-first walk over touching edges gives both
 * the attached group and, with a stricter filter, the windows that follow a height change.
 * Snapping compares edges of moving and fixed rectangles and keeps the smallest shift per axis.
 */
#include "dock/dock.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace dock {

namespace {

bool contains(const std::vector<size_t>& list, size_t k) { return std::find(list.begin(), list.end(), k) != list.end(); }

// Taking TOUCH off means the shared stretch must exceed 1 px: spans 0 to 100 and 99 to 199 fail,
// while 98 to 198 passes. Windows meeting only at a corner are therefore not attached.
bool overlap_x(const Rect& a, const Rect& b) { return a.x < b.right() - TOUCH && b.x < a.right() - TOUCH; }
bool overlap_y(const Rect& a, const Rect& b) { return a.y < b.bottom() - TOUCH && b.y < a.bottom() - TOUCH; }

// Breadth-first walk from `start` in index order; `may_add(k)` says whether k may join.
template <class Pred>
std::vector<size_t> walk(size_t start, const std::vector<Rect>& rects, Pred may_add) {
  std::vector<size_t> out{start};
  // The list is also the queue: it grows during the loop, so it is read by index and its size is
  // checked again each round.
  for (size_t i = 0; i < out.size(); ++i) {
    const Rect& e = rects[out[i]];
    for (size_t k = 0; k < rects.size(); ++k)
      if (!contains(out, k) && may_add(k) && attached(e, rects[k])) out.push_back(k);
  }
  return out;
}

struct Best {
  std::optional<double> value;
  void offer(double c) {
    // A shift of exactly 12 still counts. On equal distances the first offer stays: after 5, an
    // offer of -5 is dropped but -3 wins.
    if (std::fabs(c) <= SNAP && (!value || std::fabs(c) < std::fabs(*value))) value = c;
  }
};

}  // namespace

bool attached(const Rect& a, const Rect& b) {
  bool side = (std::fabs(a.right() - b.x) < TOUCH || std::fabs(b.right() - a.x) < TOUCH) && overlap_y(a, b);
  bool stacked = (std::fabs(a.bottom() - b.y) < TOUCH || std::fabs(b.bottom() - a.y) < TOUCH) && overlap_x(a, b);
  return side || stacked;
}

bool hangs_under(const Rect& a, const Rect& b) { return std::fabs(a.bottom() - b.y) < TOUCH && overlap_x(a, b); }

std::vector<size_t> group(size_t index, const std::vector<Rect>& rects) {
  return walk(index, rects, [](size_t) { return true; });
}

std::vector<size_t> below(size_t index, const std::vector<Rect>& rects) {
  const double floor = rects[index].bottom() - TOUCH;
  std::vector<size_t> found = walk(index, rects, [&](size_t k) { return rects[k].y >= floor; });
  // The walk also takes windows that hang under a window outside the result, which does
  // not move: those must stay, and so must whatever is reached only through them. Repeat
  // until the result no longer shrinks.
  for (;;) {
    // A window dropped in one round counts as staying in the next, so it can then pin those
    // hanging under it. The changed window itself never pins.
    auto stays = [&](size_t j) { return j != index && !contains(found, j); };
    auto pinned = [&](size_t k) {
      for (size_t j = 0; j < rects.size(); ++j)
        if (stays(j) && hangs_under(rects[j], rects[k])) return true;
      return false;
    };
    std::vector<size_t> kept = walk(index, rects, [&](size_t k) { return contains(found, k) && !pinned(k); });
    // The new walk admits only members of the old result, so equal sizes mean equal sets and the
    // loop must end.
    if (kept.size() == found.size()) break;
    found = std::move(kept);
  }
  // The walk puts its start first, so this removes exactly `index`.
  found.erase(found.begin());
  return found;
}

std::pair<double, double> snap(const std::vector<Rect>& moving, const std::vector<Rect>& others,
                               const std::vector<Rect>& screens) {
  Best bx, by;
  for (const Rect& m : moving) {
    for (const Rect& o : others) {
      // Edges attract only when the rectangles overlap or lie within 12 px on the other axis;
      // otherwise a distant window in line would pull.
      if (o.y < m.bottom() + SNAP && m.y < o.bottom() + SNAP) {
        // With a moving span of 105 to 205 and a fixed one of 0 to 100, the offers are -205, -5,
        // -105 and -105, so dx becomes -5.
        bx.offer(o.x - m.right());
        bx.offer(o.right() - m.x);
        bx.offer(o.x - m.x);
        bx.offer(o.right() - m.right());
      }
      if (o.x < m.right() + SNAP && m.x < o.right() + SNAP) {
        by.offer(o.y - m.bottom());
        by.offer(o.bottom() - m.y);
        by.offer(o.y - m.y);
        by.offer(o.bottom() - m.bottom());
      }
    }
    for (const Rect& s : screens) {
      // Here the window must really overlap the screen vertically; the 12 px reach applies only
      // along the axis being snapped.
      if (s.y < m.bottom() && m.y < s.bottom() && s.x < m.right() + SNAP && m.x < s.right() + SNAP) {
        bx.offer(s.x - m.x);
        bx.offer(s.right() - m.right());
      }
      if (s.x < m.right() && m.x < s.right() && s.y < m.bottom() + SNAP && m.y < s.bottom() + SNAP) {
        by.offer(s.y - m.y);
        by.offer(s.bottom() - m.bottom());
      }
    }
  }
  // The axes are settled separately, so dx and dy may come from different rectangles. The one pair
  // applies to the whole moving set.
  return {bx.value.value_or(0), by.value.value_or(0)};
}

}  // namespace dock
