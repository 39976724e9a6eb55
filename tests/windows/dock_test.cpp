// Docking geometry: attachment with its strict 1 px rules, the group and below walks in
// their order, and snapping with its threshold and candidate order.
#include <gtest/gtest.h>

#include <cmath>

#include "dock/dock.h"

using dock::Rect;
using Indices = std::vector<size_t>;

TEST(Dock, AttachmentIsStrict) {
  struct Case {
    Rect a, b;
    bool attached;
  };
  const Rect a{0, 0, 100, 100};
  const Case cases[] = {
      {a, {100.5, 0, 100, 100}, true},    // gap 0.5 px
      {a, {101, 0, 100, 100}, false},     // gap exactly 1 px
      {a, {100, 99, 100, 100}, false},    // 1 px of shared edge
      {a, {100, 98.9, 100, 100}, true},   // 1.1 px of shared edge
      {a, {-100, 0, 100, 100}, true},     // the other side
      {a, {0, 100.5, 100, 100}, true},    // below
      {a, {99, -100, 100, 100}, false},   // above, 1 px of shared edge
      {a, {100, 100, 100, 100}, false},   // corner only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dock::attached(c.a, c.b), c.attached) << c.b.x << "," << c.b.y;
    EXPECT_EQ(dock::attached(c.b, c.a), c.attached) << "swapped " << c.b.x << "," << c.b.y;
  }
}

TEST(Dock, GroupAndBelowWalkInIndexOrder) {
  const std::vector<Rect> four = {
      {100, 100, 550, 232},  // player
      {100, 332, 550, 232},  // equalizer
      {100, 564, 550, 348},  // playlist
      {650, 100, 620, 320},  // library, beside the player
  };
  EXPECT_EQ(dock::group(0, four), (Indices{0, 1, 3, 2}));
  EXPECT_EQ(dock::group(1, four), (Indices{1, 0, 2, 3}));
  EXPECT_EQ(dock::below(1, four), (Indices{2}));
  EXPECT_EQ(dock::below(0, four), (Indices{1, 2}));  // the library is beside, not below

  const std::vector<Rect> alone = {{0, 0, 10, 10}, {500, 500, 10, 10}};
  EXPECT_EQ(dock::group(1, alone), (Indices{1}));
  EXPECT_EQ(dock::below(1, alone), (Indices{}));

  // A window beside one that lies below counts when its top is not above the start's
  // bottom (less 1 px).
  const std::vector<Rect> beside = {
      {0, 0, 100, 100},
      {0, 100, 100, 100},
      {100, 99.5, 100, 50},  // beside the second, top 0.5 px above the first's bottom
      {100, 150, 100, 50},   // under that one
      {-100, 98, 100, 50},   // beside the second, top 2 px above the first's bottom
  };
  EXPECT_EQ(dock::below(0, beside), (Indices{1, 2, 3}));
}

// The first-run block in label order: folding a window takes along only what hangs under
// it, not what hangs under a window that stays.
TEST(Dock, BelowLeavesWindowsHangingUnderAWindowThatStays) {
  // 1440 x 900: main, playlist, radio, visualizer (no library).
  const std::vector<Rect> small = {
      {135, 123, 550, 232},  // 0 main
      {685, 123, 620, 232},  // 1 playlist
      {685, 355, 620, 423},  // 2 radio
      {135, 355, 550, 423},  // 3 visualizer: beside the radio, under the player
  };
  EXPECT_EQ(dock::below(1, small), (Indices{2}));  // the visualizer stays under the player
  EXPECT_EQ(dock::below(3, small), (Indices{}));

  // 1512 x 982: main, playlist, library, radio, visualizer.
  const std::vector<Rect> tall = {
      {171, 20, 550, 232},   // 0 main
      {721, 20, 620, 232},   // 1 playlist
      {171, 607, 880, 355},  // 2 library: under the visualizer and the radio window
      {721, 252, 620, 355},  // 3 radio
      {171, 252, 550, 355},  // 4 visualizer
  };
  EXPECT_EQ(dock::below(3, tall), (Indices{}));   // the library stays under the visualizer
  EXPECT_EQ(dock::below(4, tall), (Indices{}));   // and under the radio window
  EXPECT_EQ(dock::below(1, tall), (Indices{3}));  // neither the visualizer nor the library
  EXPECT_EQ(dock::group(1, tall), (Indices{1, 0, 3, 4, 2}));

  // A window reached only through a window that stays stays too.
  const std::vector<Rect> chain = {
      {0, 0, 100, 100},      // 0 folds
      {100, 0, 100, 100},    // 1 beside it: stays
      {100, 100, 100, 100},  // 2 under 1 (and beside 3): stays
      {200, 100, 100, 100},  // 3 beside 2 only: stays with it
      {0, 100, 100, 100},    // 4 under 0: follows
  };
  EXPECT_EQ(dock::below(0, chain), (Indices{4}));
}

TEST(Dock, SnapPicksTheNearestCandidateWithinTwelvePixels) {
  struct Case {
    const char* name;
    std::vector<Rect> moving, others, screens;
    double dx, dy;
  };
  const Rect player{100, 100, 550, 232};
  const Rect screen{0, 0, 1440, 900};
  const Case cases[] = {
      {"onto the left edge, tops aligned", {player}, {{660, 90, 620, 320}}, {}, 10, -10},
      {"12 px still snaps; y out of reach", {player}, {{662, 90, 620, 320}}, {}, 12, 0},
      {"13 px does not", {player}, {{663, 100, 620, 320}}, {}, 0, 0},
      {"screen's left edge", {{5, 100, 550, 232}}, {}, {screen}, -5, 0},
      {"20 px outside is beyond reach", {{-20, 100, 550, 232}}, {}, {screen}, 0, 0},
      {"screen's bottom edge from inside", {{100, 660, 550, 232}}, {}, {screen}, 0, 8},
      {"a tie keeps the first found", {{100, 100, 100, 100}}, {{205, 0, 50, 300}, {0, 0, 95, 300}}, {}, 5, 0},
      {"the nearer of two wins", {{100, 100, 100, 100}}, {{207, 0, 50, 300}, {0, 0, 97, 300}}, {}, -3, 0},
      {"axes snap to different windows", {player},
       {{655, 300, 100, 100}, {300, 336, 100, 100}}, {}, 5, 4},
      {"nothing in reach", {player}, {{2000, 2000, 10, 10}}, {}, 0, 0},
      {"nothing moving", {}, {player}, {screen}, 0, 0},
  };
  for (const auto& c : cases) {
    auto [dx, dy] = dock::snap(c.moving, c.others, c.screens);
    EXPECT_EQ(dx, c.dx) << c.name;
    EXPECT_EQ(dy, c.dy) << c.name;
  }
}
