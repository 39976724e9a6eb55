// The secondary windows and group dragging through the dispatcher, on the recording window
// system of the fake application.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/pcm.h"
#include "commands/table.h"
#include "commands/windows.h"
#include "support/fake_app.h"
#include "windows/drag.h"
#include "windows/windows.h"

using commands::Answer;
using nlohmann::json;
using testsupport::FakeApp;
using windows::Monitor;
using windows::Point;

namespace {

// GoogleTest builds a fresh fixture for each test, so windows, injected failures and the request
// log don't carry over. ws refers into the object app owns and members are initialised in
// declaration order, so app has to stay declared before it.
struct Windows : testing::Test {
  std::shared_ptr<FakeApp> app = FakeApp::create();
  testsupport::FakeWindowSystem& ws = app->windows();
  commands::Table table;

  // The table holds nothing but what register_window_commands adds, so the drag commands called
  // below come from there too, next to the open commands and dock_rects.
  void SetUp() override {
    commands::register_window_commands(table);
    app->manage(std::make_shared<windows::Drags>());
  }
  // Runs a command as the window given by label and then the tasks it queued, so a caller can
  // check positions right after it returns. A failure is recorded without ending the test, and the
  // answer's value is returned either way.
  json ok(const std::string& name, json args = json::object(), const std::string& label = "main") {
    Answer a = app->call(table, name, std::move(args), label);
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    app->run_pending();
    return a.value;
  }
  // Unlike ok, this doesn't run pending tasks: it is for commands that answer an error, and it
  // hands back their text for an exact comparison.
  std::string fails(const std::string& name, json args = json::object()) {
    Answer a = app->call(table, name, std::move(args));
    EXPECT_TRUE(a.is_error()) << name << " answered " << a.value.dump();
    return a.error;
  }
  // A closed window yields a point far from every expected one, so the comparison in the caller
  // fails too instead of an empty optional being read.
  Point at(const std::string& label) {
    auto w = ws.get(label);
    EXPECT_TRUE(w) << label << " is not open";
    return w ? w->position : Point{-9999, -9999};
  }
  // Compares whole entries of the log since it was last cleared, so "post" doesn't count a longer
  // request that merely contains the word.
  size_t count(const std::string& request) {
    auto r = ws.requests();
    return static_cast<size_t>(std::count(r.begin(), r.end(), request));
  }
};

}  // namespace

TEST_F(Windows, TheEqualizerOpensUnderOrAboveThePlayer) {
  struct Case {
    const char* name;
    // Empty means that no player window is open. The expected places then follow from a player
    // assumed at (200, 200): 200 + 232 = 432 below it, or 200 - 232 = -32 above it when 432 + 232
    // = 664 exceeds a height of 600. The negative result is kept, not clamped to the screen.
    std::optional<dock::Rect> player;
    double screen_h;
    Point expected;
  };
  // The limit is inclusive: a player at 436 puts the equalizer at 668, and 668 + 232 = 900 just
  // fits. At 500 it would end at 964, so it goes above, to 500 - 232 = 268.
  const Case cases[] = {
      {"below", dock::Rect{100, 100, 550, 232}, 900, {100, 332}},
      {"above: 500 + 232 + 232 > 900", dock::Rect{100, 500, 550, 232}, 900, {100, 268}},
      {"exactly fits below", dock::Rect{100, 436, 550, 232}, 900, {100, 668}},
      {"no player", std::nullopt, 900, {200, 432}},
      {"no player, short screen", std::nullopt, 600, {200, -32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both windows have to go before each case: an equalizer still open would only be shown and
    // focused where it is, and a player left over would spoil the cases without one.
    app->close_window("eq");
    app->close_window("main");
    if (c.player) ws.add("main", *c.player);
    ws.set_monitors({{0, 0, 1440, c.screen_h}});
    EXPECT_EQ(ok("open_eq"), nullptr);
    auto eq = ws.get("eq");
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->position, c.expected);
    EXPECT_TRUE(eq->placed);
  }
  // A copy of the last case's window is enough, as these properties don't depend on the place. The
  // assertion in the loop ends the test if the window is missing, so the optional holds a value
  // here.
  auto eq = *ws.get("eq");
  EXPECT_EQ(eq.spec.page, "index.html#eq");
  EXPECT_EQ(eq.spec.title, "Vantu Radio Equalizer");
  EXPECT_EQ(eq.size, (windows::Size{550, 232}));
  EXPECT_FALSE(eq.spec.resizable);
  EXPECT_FALSE(eq.spec.maximizable);
  EXPECT_FALSE(eq.spec.decorations);
  EXPECT_FALSE(eq.spec.min_inner);

  // With no primary monitor it goes below; a failing monitor query opens nothing.
  app->close_window("eq");
  // 800 + 232 = 1032 lies beyond the 900 px monitor, but without a primary monitor there is no
  // height to test against, so the equalizer isn't moved above.
  ws.add("main", {100, 800, 550, 232});
  ws.set_monitors({{0, 0, 1440, 900}}, std::nullopt);
  ok("open_eq");
  EXPECT_EQ(at("eq"), (Point{100, 1032}));
  app->close_window("eq");
  ws.fail("primary_monitor", "no monitors here");
  EXPECT_EQ(fails("open_eq"), "no monitors here");
  EXPECT_FALSE(ws.get("eq"));
}

TEST_F(Windows, ThePlaylistOpensUnderThePlayersGroupWhenItFits) {
  ws.add("main", {100, 100, 550, 232});
  ws.add("eq", {100, 332, 550, 232});
  ws.add("library", {900, 100, 620, 320});  // not docked
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    // An index into monitors; empty means that none of them is primary.
    std::optional<size_t> primary;
    const char* build;
  };
  // The player and the docked equalizer end at 332 + 232 = 564, and the playlist needs 348 more,
  // 912 in all. That fits 1080 but not 900. In the third case the place is on the 900 px monitor,
  // yet the height of the primary one, 1080, is what counts.
  const Case cases[] = {
      {"fits", {{0, 0, 1920, 1080}}, 0, "build playlist 100 564"},
      {"564 + 348 > 900", {{0, 0, 1440, 900}}, 0, "build playlist unplaced"},
      {"the primary decides", {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}}, 1, "build playlist 100 564"},
      {"no primary", {{0, 0, 1920, 1080}}, std::nullopt, "build playlist unplaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app->close_window("playlist");
    ws.clear_requests();
    ws.set_monitors(c.monitors, c.primary);
    ok("open_playlist");
    // The whole log is compared, so a newly built window must not be shown, focused or moved by
    // further requests.
    EXPECT_EQ(ws.requests(), std::vector<std::string>{c.build});
  }
  // Here the playlist differs from the equalizer: the same failing query makes open_eq answer an
  // error and open nothing.
  ws.fail("primary_monitor", "no monitors here");
  app->close_window("playlist");
  ws.clear_requests();
  ok("open_playlist");  // the failure only costs the position
  EXPECT_EQ(ws.requests(), std::vector<std::string>{"build playlist unplaced"});
  auto p = *ws.get("playlist");
  EXPECT_FALSE(p.placed);
  EXPECT_EQ(p.spec.page, "index.html#playlist");
  EXPECT_EQ(p.spec.title, "Vantu Radio Playlist");
  EXPECT_EQ(p.size, (windows::Size{550, 348}));
  EXPECT_EQ(p.min_inner, (windows::Size{550, 232}));
  EXPECT_TRUE(p.spec.resizable);
  EXPECT_TRUE(p.spec.shadow);
  EXPECT_FALSE(p.spec.decorations);
}

TEST_F(Windows, TheOtherWindowsOpenWithTheirPagesAndSizes) {
  ws.add("main", {100, 100, 550, 232});
  // There is ample room under the player, so "unplaced" below shows that these three windows don't
  // try to dock, not that they failed to fit.
  ws.set_monitors({{0, 0, 3000, 3000}});
  struct Case {
    const char* command;
    const char* label;
    const char* title;
    windows::Size size;
    std::optional<windows::Size> min;
  };
  const Case cases[] = {
      {"open_library", "library", "Vantu Radio Library", {980, 600}, windows::Size{620, 320}},
      {"open_radio", "radio", "Vantu Radio Stations", {900, 580}, windows::Size{620, 320}},
      {"open_visualizer", "visualizer", "Vantu Radio Visualizer", {640, 480}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ws.clear_requests();
    ok(c.command);
    // Only the first request is checked because opening may log more: the visualizer also
    // registers its on_destroyed hook.
    EXPECT_EQ(ws.requests().at(0), std::string("build ") + c.label + " unplaced");
    auto w = *ws.get(c.label);
    EXPECT_EQ(w.spec.page, std::string("index.html#") + c.label);
    EXPECT_EQ(w.spec.title, c.title);
    EXPECT_EQ(w.size, c.size);
    EXPECT_EQ(w.min_inner, c.min);
    EXPECT_TRUE(w.spec.resizable && w.spec.shadow && !w.spec.decorations);
  }
}

TEST_F(Windows, AnOpenWindowIsShownAndFocusedWhereItIs) {
  ws.add("main", {100, 100, 550, 232});
  ws.set_monitors({{0, 0, 1920, 1080}});
  for (const char* command : {"open_eq", "open_playlist", "open_library", "open_radio", "open_visualizer"}) {
    SCOPED_TRACE(command);
    ok(command);
  }
  // Hiding and moving the windows behind the commands' back makes the second round prove
  // something: show has to make them visible again, and a command that placed them anew would lose
  // (5, 7).
  for (const char* label : {"eq", "playlist", "library", "radio", "visualizer"}) {
    ws.edit(label, [](auto& w) {
      w.visible = false;
      w.position = {5, 7};
    });
  }
  ws.clear_requests();
  for (const char* command : {"open_eq", "open_playlist", "open_library", "open_radio", "open_visualizer"}) ok(command);
  // The exact list also rules out a second build, any set_position and a second on_destroyed for
  // the visualizer. Show comes before focus for each window.
  EXPECT_EQ(ws.requests(), (std::vector<std::string>{"show eq", "focus eq", "show playlist", "focus playlist",
                                                     "show library", "focus library", "show radio", "focus radio",
                                                     "show visualizer", "focus visualizer"}));
  for (const char* label : {"eq", "playlist", "library", "radio", "visualizer"}) {
    EXPECT_EQ(at(label), (Point{5, 7})) << label;
    EXPECT_TRUE(ws.get(label)->visible && ws.get(label)->focused) << label;
  }
}

TEST_F(Windows, FailuresAnswerTheirTextAndLeaveNoWindow) {
  ws.add("main", {100, 100, 550, 232});
  ws.set_monitors({{0, 0, 1920, 1080}});
  ws.fail("build", "cannot make windows");
  for (const char* command : {"open_eq", "open_playlist", "open_library", "open_radio", "open_visualizer"})
    EXPECT_EQ(fails(command), "cannot make windows") << command;
  for (const char* label : {"eq", "playlist", "library", "radio", "visualizer"}) EXPECT_FALSE(ws.get(label));
  // The hook is registered only after a successful build, so a failed one leaves none behind.
  EXPECT_EQ(count("on_destroyed visualizer"), 0u);

  ws.fail("build", "");
  ok("open_eq");
  ok("open_radio");
  // A request name alone fails for every window, while one with a label, as on the next line,
  // fails for that window only.
  ws.fail("show", "cannot show");
  ws.fail("focus radio", "cannot focus");
  ws.clear_requests();
  EXPECT_EQ(fails("open_eq"), "cannot show");
  ws.fail("show", "");
  EXPECT_EQ(fails("open_radio"), "cannot focus");
  // Failed requests are logged as well. "focus eq" is absent because a failing show ends the
  // command before it asks for focus.
  EXPECT_EQ(ws.requests(), (std::vector<std::string>{"show eq", "show radio", "focus radio"}));
}

TEST_F(Windows, TheVisualizersHookComesOnceAndDropsItsFrames) {
  ws.set_monitors({{0, 0, 1920, 1080}});
  ok("open_visualizer");
  ok("open_visualizer");  // already open: no second hook
  EXPECT_EQ(count("on_destroyed visualizer"), 1u);

  auto keep = std::make_shared<testsupport::FakeChannel>();
  {
    // The mutex guards the list. The inner block gives it up before ws.destroy runs the window's
    // hook and before labels() is called.
    std::lock_guard lock(commands::TAP.mutex);
    commands::TAP.list.push_back({"visualizer", keep});
    commands::TAP.list.push_back({"eq", keep});
  }
  ws.destroy("visualizer");
  // Both entries share one channel, so it is the label that decides which one the hook removes.
  EXPECT_EQ(commands::TAP.labels(), std::vector<std::string>{"eq"});
  // TAP is a global outside the fixture, so the remaining entry has to be dropped by hand or later
  // tests in the same process would find it.
  commands::TAP.drop("eq");

  ok("open_visualizer");  // a new window gets its own hook
  EXPECT_EQ(count("on_destroyed visualizer"), 2u);
}

TEST_F(Windows, DockRectsListsTheReadableWindowsInLabelOrder) {
  ws.add("main", {100, 100, 550, 232});
  Answer a = app->call(table, "dock_rects");
  // The raw text is compared because a parsed json object doesn't keep the key order, and
  // comparing numbers would not tell 100 from 100.0.
  EXPECT_EQ(a.wire, R"([{"label":"main","x":100.0,"y":100.0,"w":550.0,"h":232.0}])");

  ws.add("radio", {0.5, 10, 900, 580});
  ws.add("eq", {100, 332, 550, 232});
  ws.add("library", {1, 2, 3, 4});
  ws.fail("outer_position library", "gone");
  json all = ok("dock_rects");
  // Four windows are open, but the library's position can't be read: it is left out and the others
  // are still answered. The equalizer precedes the radio although it was added later, so the order
  // is that of the labels, not of opening.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["label"], "main");
  EXPECT_EQ(all[1]["label"], "eq");
  EXPECT_EQ(all[2], (json{{"label", "radio"}, {"x", 0.5}, {"y", 10.0}, {"w", 900.0}, {"h", 580.0}}));
}

TEST_F(Windows, ScreensAreTheFullMonitorAreas) {
  ws.set_monitors({{0, 0, 1440, 900, 2}, {1440, -100, 1920, 1080}}, 1);
  EXPECT_EQ(windows::screens(*app), (std::vector<dock::Rect>{{0, 0, 1440, 900}, {1440, -100, 1920, 1080}}));
  EXPECT_EQ(windows::main_screen(*app), (dock::Rect{1440, -100, 1920, 1080}));
  ws.set_monitors({{0, 0, 1440, 900}}, std::nullopt);
  EXPECT_EQ(windows::main_screen(*app), std::nullopt);
  ws.fail("monitors", "no");
  ws.fail("primary_monitor", "no");
  // The primary monitor is set again so that the empty results below can only come from the
  // failing queries. Both functions turn a failure into "nothing there" instead of reporting it.
  ws.set_monitors({{0, 0, 1440, 900}}, 0);
  EXPECT_TRUE(windows::screens(*app).empty());
  EXPECT_EQ(windows::main_screen(*app), std::nullopt);
}

TEST_F(Windows, TheOpenBodiesAreReachableByLabel) {
  ws.set_monitors({{0, 0, 1920, 1080}});
  for (const char* label : {"eq", "playlist", "library", "radio", "visualizer"}) {
    EXPECT_TRUE(windows::open_labelled(*app, label)) << label;
    EXPECT_TRUE(ws.get(label)) << label;
  }
  // A label outside the five secondary windows gives an error text that names it.
  auto r = windows::open_labelled(*app, "main");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no window called main");
}

// ---- dragging ----

namespace {

// The player spans x 100 to 650 and y 100 to 332, so the equalizer touches its bottom edge and the
// library its right edge, and all three form one group. The base SetUp runs first because it
// registers the commands and the drag state.
struct Dragging : Windows {
  void SetUp() override {
    Windows::SetUp();
    ws.set_monitors({{0, 0, 1920, 1080}});
    ws.add("main", {100, 100, 550, 232});
    ws.add("eq", {100, 332, 550, 232});        // docked below the player
    ws.add("library", {650, 100, 620, 320});   // docked to its right
  }
};

}  // namespace

TEST_F(Dragging, ThePlayerDragsItsGroupAsOneTaskPerMove) {
  ws.add("radio", {1400, 700, 300, 200});  // not docked: stays
  ok("drag_start");
  ws.clear_requests();
  ok("drag_move", {{"dx", 30}, {"dy", 20}});
  ok("drag_move", {{"dx", 30}, {"dy", 20}});  // from the start again, not added up
  // Every move posts one task that places the whole group, player first. Both moves give 100 + 30
  // = 130 because dx and dy count from where the drag started. Nothing snaps: the group's right
  // edge, 1270, is still 130 px from the radio window.
  EXPECT_EQ(ws.requests(), (std::vector<std::string>{"post", "set_position main 130 120", "set_position eq 130 352",
                                                     "set_position library 680 120", "post", "set_position main 130 120",
                                                     "set_position eq 130 352", "set_position library 680 120"}));
  EXPECT_EQ(at("radio"), (Point{1400, 700}));
  ok("drag_move", {{"dx", -0.25}, {"dy", 40.5}});  // not rounded
  EXPECT_EQ(at("main"), (Point{99.75, 140.5}));
  ok("drag_end");
}

TEST_F(Dragging, AnyOtherWindowMovesAloneAndLeavesTheGroup) {
  ok("drag_start", json::object(), "eq");
  ok("drag_move", {{"dx", 0}, {"dy", 300}});
  ok("drag_end", json::object(), "eq");
  EXPECT_EQ(at("eq"), (Point{100, 632}));
  EXPECT_EQ(at("main"), (Point{100, 100}));
  EXPECT_EQ(at("library"), (Point{650, 100}));

  // The group is worked out anew at each drag_start. The equalizer's top is now at 632, 300 px
  // under the player's bottom edge, so only the library is still attached.
  ok("drag_start");
  ok("drag_move", {{"dx", 500}, {"dy", 500}});
  EXPECT_EQ(at("eq"), (Point{100, 632}));  // no longer part of the player's group
  EXPECT_EQ(at("library"), (Point{1150, 600}));
}

TEST_F(Dragging, ADraggedWindowSnapsToANearbyEdge) {
  app->close_window("library");
  ws.add("library", {0, 600, 620, 320});
  ws.edit("main", [](auto& w) { w.position = {700, 100}; });
  ws.edit("eq", [](auto& w) { w.position = {700, 332}; });
  ok("drag_start", json::object(), "library");
  ok("drag_move", {{"dx", 72}, {"dy", -500}});  // right edge 8 px left of the player's left edge, tops level
  // The start x of 0 plus 72 puts the right edge at 692. The 8 px to the player's edge at 700 are
  // within the 12 px reach, so x becomes 80; y is 600 - 500 = 100 and needs no correction.
  EXPECT_EQ(at("library"), (Point{80, 100}));
  ok("drag_move", {{"dx", 50}, {"dy", -500}});  // 30 px away: no snap on x
  // 50 is again counted from the start x of 0, not from the snapped 80, so a snap doesn't carry
  // over into later moves.
  EXPECT_EQ(at("library"), (Point{50, 100}));
}

TEST_F(Dragging, TheCallingWindowIsDraggedWhateverLabelIsSent) {
  ok("drag_start", {{"label", "library"}});  // from the player's page: the player's group
  ok("drag_move", {{"dx", 30}, {"dy", 20}});
  // Dragged on its own, the library would have left the player at (100, 100). That both moved
  // shows that the calling window decides and the label argument is ignored.
  EXPECT_EQ(at("main"), (Point{130, 120}));
  EXPECT_EQ(at("library"), (Point{680, 120}));

  // A window that is not open leaves the drag as it was.
  ok("drag_start", json::object(), "radio");
  ok("drag_move", {{"dx", 40}, {"dy", 20}});
  // 100 + 40 = 140: the offset still counts from the place the player had at its own drag_start,
  // not from the 130 reached since, so the refused start reset nothing.
  EXPECT_EQ(at("main"), (Point{140, 120}));
}

TEST_F(Dragging, WithoutADragNothingMoves) {
  ws.clear_requests();
  ok("drag_move", {{"dx", 30}, {"dy", 20}});
  ok("drag_start");
  ok("drag_end");
  ok("drag_move", {{"dx", 30}, {"dy", 20}});
  // Neither the move before any drag nor the one after drag_end gets as far as posting a task.
  EXPECT_EQ(count("post"), 0u);
  EXPECT_EQ(at("main"), (Point{100, 100}));

  // Failed moves are ignored; unreadable windows take no part.
  ws.fail("outer_position library", "gone");
  ws.fail("set_position main", "cannot move");
  ok("drag_start");
  ok("drag_move", {{"dx", 30}, {"dy", 20}});
  // The player's failed move doesn't stop the rest of the group: the equalizer still goes to 332 +
  // 20 = 352. The library couldn't be read at drag_start, so it isn't in the group and stays.
  EXPECT_EQ(at("eq"), (Point{130, 352}));
  EXPECT_EQ(at("library"), (Point{650, 100}));

  // Both keys are missing, but only dx is reported, as the first one checked.
  EXPECT_EQ(fails("drag_move"), "invalid args `dx` for command `drag_move`: command drag_move missing required key dx");
  // A number sent as a string is refused, not converted.
  EXPECT_NE(fails("drag_move", {{"dx", "1"}, {"dy", 2}}).find("invalid args `dx`"), std::string::npos);
}
