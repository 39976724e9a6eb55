// Folding windows to their bars through the commands, on the recording window system.
#include <gtest/gtest.h>

#include "layouts/rig.h"
#include "windows/layouts.h"

using layouts_test::Rig;
using nlohmann::json;
using windows::Point;
using windows::Size;

namespace {

// Folds windows to a strip and back through window_shade, which toggles: it answers true when the
// window is now folded and false when it is unfolded again. The tests build a column of touching
// windows, fold one and check its size and the places of its neighbours. The trailing true in
// ws.add makes a window resizable.
struct Folding : Rig {
  // Player, equalizer under it, playlist under the equalizer, library beside them.
  void column() {
    ws.add("main", {100, 100, 550, 232});
    ws.add("eq", {100, 332, 550, 232});
    ws.add("playlist", {100, 564, 550, 300}, true);
    ws.add("library", {650, 332, 700, 400}, true);
  }
};

}  // namespace

TEST_F(Folding, TheColumnBelowFollowsAndComesBack) {
  column();
  // The calling window is folded, whatever label the arguments carry. eq shrinks from 232 to 14,
  // so the playlist moves up by 218, from 564 to 346, and returns when eq unfolds.
  EXPECT_EQ(ok("window_shade", {{"bar", 14}, {"label", "ignored"}}, "eq"), true);
  EXPECT_EQ(size("eq"), (Size{550, 14}));
  EXPECT_EQ(at("playlist"), (Point{100, 346}));
  EXPECT_EQ(at("library"), (Point{650, 332})) << "beside, not below";
  EXPECT_EQ(ok("window_shaded", {{"label", "eq"}}), true);
  EXPECT_EQ(ok("window_shaded", {{"label", "playlist"}}), false);

  EXPECT_EQ(ok("window_shade", {{"bar", 14}}, "eq"), false);
  EXPECT_EQ(size("eq"), (Size{550, 232}));
  EXPECT_EQ(at("playlist"), (Point{100, 564}));
  EXPECT_EQ(ok("window_shaded", {{"label", "eq"}}), false);
}

TEST_F(Folding, TheStripHeight) {
  struct Case {
    double bar;
    double height;  // the window's inner height
    double folded;
  };
  // The strip is at least 8 high and never higher than the window: 4 becomes 8, 500 becomes 232.
  // The window's own height wins over the minimum, so one of 5 stays at 5.
  const Case cases[] = {{4, 232, 8}, {30, 232, 30}, {500, 232, 232}, {30, 5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bar << " on " << c.height);
    app->close_window("visualizer");
    ws.add("visualizer", {0, 0, 640, c.height}, true);
    EXPECT_EQ(ok("window_shade", {{"bar", c.bar}}, "visualizer"), true);
    EXPECT_EQ(size("visualizer").h, c.folded);
    EXPECT_EQ(ok("window_shaded", {{"label", "visualizer"}}), true);
    EXPECT_EQ(ok("window_shade", {{"bar", c.bar}}, "visualizer"), false);
    EXPECT_EQ(size("visualizer").h, c.height);
  }
}

// A strip of 30 is below the library's minimum height of 320, so folding lifts the minimum and
// unfolding restores it. eq was not resizable before and must not become so.
TEST_F(Folding, ResizabilityAndMinimumSizesReturn) {
  column();
  ws.edit("library", [](auto& w) { w.min_inner = Size{620, 320}; });
  ok("window_shade", {{"bar", 30}}, "library");
  EXPECT_FALSE(ws.get("library")->resizable);
  EXPECT_EQ(ws.get("library")->min_inner, std::nullopt);
  ok("window_shade", {{"bar", 30}}, "library");
  EXPECT_TRUE(ws.get("library")->resizable);
  EXPECT_EQ(ws.get("library")->min_inner, (Size{620, 320}));

  ok("window_shade", {{"bar", 14}}, "eq");
  ok("window_shade", {{"bar", 14}}, "eq");
  EXPECT_FALSE(ws.get("eq")->resizable);
  EXPECT_EQ(ws.get("eq")->min_inner, std::nullopt);
}

TEST_F(Folding, Refusals) {
  column();
  EXPECT_EQ(fails("window_shade", {{"bar", 14}}, "main"), "the player doesn't fold");
  ws.edit("eq", [](auto& w) { w.visible = false; });
  EXPECT_EQ(fails("window_shade", {{"bar", 14}}, "eq"), "that window isn't open");
  EXPECT_EQ(fails("window_shade", {{"bar", 14}}, "radio"), "that window isn't open");
  ws.fail("set_inner_size playlist", "refused");
  EXPECT_EQ(fails("window_shade", {{"bar", 14}}, "playlist"), "refused");
}

// Closing forgets the fold. Were it kept, the first call on the new window would unfold it and
// answer false.
TEST_F(Folding, AReopenedWindowStartsUnfolded) {
  column();
  ok("window_shade", {{"bar", 14}}, "eq");
  app->close_window("eq");
  EXPECT_EQ(ok("window_shaded", {{"label", "eq"}}), false);
  ok("open_eq");
  EXPECT_EQ(ok("window_shade", {{"bar", 14}}, "eq"), true) << "a fresh window folds";
  EXPECT_EQ(size("eq"), (Size{550, 14}));
}

TEST_F(Folding, InTheFirstRunBlockOnlyTheWindowBelowMoves) {
  for (const auto& p : layouts::first_run({0, 0, 1440, 900}))
    ws.add(p.label, {p.x, p.y, p.w, p.h}, p.label != "main");
  ok("window_shade", {{"bar", 30}}, "playlist");
  // The playlist loses 232 - 30 = 202, so radio rises from 355 to 153. The visualizer stands under
  // main and stays.
  EXPECT_EQ(at("radio"), (Point{685, 153}));
  EXPECT_EQ(at("visualizer"), (Point{135, 355}));
  EXPECT_EQ(at("main"), (Point{135, 123}));
}
