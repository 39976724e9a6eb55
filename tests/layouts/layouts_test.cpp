// Layouts: names, records as stored, the fit rule, the first-run block, and the layout
// commands over the settings store and the recording window system.
#include <gtest/gtest.h>

#include "layouts/rig.h"
#include "windows/layouts.h"
#include "windows/place.h"

using layouts_test::Rig;
using nlohmann::json;

namespace {

using Layouts = Rig;

// Checks layouts on two levels. Table-driven tests call the plain functions directly: name
// cleaning, record reading, fitting to screens, the first-run block. The Layouts tests put windows
// and stored values into the Rig, run commands, mostly through ok() or fails(), and read the
// result back from the settings store or the window system. Both helpers run the app's pending
// work before they return, so a check may follow at once.
std::vector<std::string> labels(const std::vector<layouts::Placed>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.label);
  return out;
}

}  // namespace

// Runs of white space, Unicode spaces included, become one space, the ends are trimmed, and a name
// with nothing left gives nullopt. The cut to 40 letters comes after the trimming, so 39 x's, a
// space and "yz" keep their space at the end.
TEST(LayoutNames, AreCleaned) {
  const std::string fifty(50, 'n');
  std::string greek;  // 45 two-byte letters: the cut counts letters, not bytes
  for (int i = 0; i < 45; ++i) greek += "\xCE\xB1";
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\xE2\x80\x83\n\t", std::nullopt},  // em space, line feed, tab
      {"  Everything  ", "Everything"},
      {"a\tb\n  c", "a b c"},
      {"a\xC2\xA0\xE3\x80\x80" "b", "a b"},  // no-break space and ideographic space
      {fifty, std::string(40, 'n')},
      {greek, greek.substr(0, 80)},
      {std::string(39, 'x') + " yz", std::string(39, 'x') + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(layouts::clean_name(c.in), c.out);
  }
}

// A record is an object, with unknown keys ignored, or an array in the fixed order label, x, y, w,
// h. Nothing is converted or filled in: a missing h, a number written as text or a boolean gives
// no record.
TEST(LayoutRecords, ReadAsObjectsOrArrays) {
  const layouts::Placed eq{"eq", 1, 2.5, 550, 232};
  EXPECT_EQ(layouts::read_placed(json::parse(R"({"h":232,"w":550,"y":2.5,"x":1,"label":"eq","more":0})")), eq);
  EXPECT_EQ(layouts::read_placed(json::parse(R"(["eq",1,2.5,550,232])")), eq);
  for (const char* bad : {R"({"label":"eq","x":1,"y":2,"w":3})", R"({"label":"eq","x":1,"y":2,"w":3,"h":"4"})",
                          R"({"label":7,"x":1,"y":2,"w":3,"h":4})", R"(["eq",1,2,3])", R"(["eq",1,2,3,true])",
                          R"("eq")"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(layouts::read_placed(json::parse(bad)));
  }
  auto l = layouts::read_layout(json::parse(R"(["Mine", [["eq",1,2.5,550,232]]])"));
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (layouts::Layout{"Mine", {eq}}));
  // One unreadable window makes the whole layout unreadable, and windows has to be an array, so an
  // empty object fails too.
  EXPECT_FALSE(layouts::read_layout(json::parse(R"({"name":"Mine","windows":[["eq",1]]})")));
  EXPECT_FALSE(layouts::read_layout(json::parse(R"({"name":"Mine","windows":{}})")));
}

TEST(LayoutFit, PullsWindowsOntoTheNearestScreen) {
  struct Case {
    const char* name;
    layouts::Placed in;
    std::vector<dock::Rect> screens;
    dock::Rect out;
  };
  const std::vector<dock::Rect> one = {{0, 0, 1440, 900}};
  // Only the position changes, never the size. At x -500 the window still shows 50 px and stays;
  // at -520 it shows 30 and is pulled to 0. From x 3000 it lands on 1440 - 550 = 890, from y 881
  // on 900 - 232 = 668. Between two screens, a top at 1000 is 100 away from both and the first
  // wins; at 1060 it is 160 against 40, so the second takes it.
  const Case cases[] = {
      {"right of the screen", {"main", 3000, 100, 550, 232}, one, {890, 100, 550, 232}},
      {"50 px still on screen", {"main", -500, 100, 550, 232}, one, {-500, 100, 550, 232}},
      {"30 px on screen", {"main", -520, 100, 550, 232}, one, {0, 100, 550, 232}},
      {"above the top", {"main", 100, -5, 550, 232}, one, {100, 0, 550, 232}},
      {"top 20 px past the bottom", {"main", 100, 881, 550, 232}, one, {100, 668, 550, 232}},
      {"no screens", {"main", 5000, 5000, 550, 232}, {}, {5000, 5000, 550, 232}},
      {"wider than the screen", {"library", 3000, 10, 2000, 600}, one, {0, 10, 2000, 600}},
      {"on the second screen", {"main", 1500, 100, 550, 232}, {{0, 0, 1440, 900}, {1440, 0, 1920, 1080}},
       {1500, 100, 550, 232}},
      {"between two screens, equally far: the first", {"main", 100, 1000, 550, 232},
       {{0, 0, 1440, 900}, {0, 1100, 1440, 900}}, {100, 668, 550, 232}},
      {"nearer the second", {"main", 100, 1060, 550, 232}, {{0, 0, 1440, 900}, {0, 1100, 1440, 900}},
       {100, 1100, 550, 232}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows::fit(c.in, c.screens), c.out);
  }
}

// The block is 550 + 620 = 1170 wide and centred, so x0 on a 1440 wide screen is (1440 - 1170) / 2
// = 135. A narrower screen starts it at the left edge: 1024 gives 0, not -73. The screen's own
// offset is added, as in 1440 + 135 = 1575.
TEST(FirstRunBlock, FollowsTheScreen) {
  struct Case {
    dock::Rect screen;
    double x0, y0, g;
    bool library;
  };
  // The heights fit 40 px left free plus the first row's 232. At 982 two more rows get (982 - 272)
  // / 2 = 355 each, and y0 is (982 - 942) / 2 = 20. At 900 they would get 314 each; there the
  // library is left out and the single row is 423 high, with y0 at 122.5 rounded to 123.
  const Case cases[] = {
      {{0, 0, 1440, 900}, 135, 123, 423, false},
      {{0, 0, 1512, 982}, 171, 20, 355, true},
      {{0, 0, 1512, 983}, 171, 21, 355, true},
      {{0, 0, 1920, 1080}, 375, 20, 404, true},
      {{0, 0, 2560, 1440}, 695, 181, 423, true},
      {{0, 0, 1024, 600}, 0, 20, 328, false},
      {{1440, 200, 1440, 900}, 1575, 323, 423, false},
      // x: -0.4 + (1170 - 1170) / 2 rounds to 0, never -0
      {{-0.4, 0, 1170, 900}, 0, 123, 423, false},
      {{0, 0, 1440, 500}, 135, 0, 320, false},  // a block taller than the screen starts at its top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.screen.x << "," << c.screen.y << " " << c.screen.w << "x" << c.screen.h);
    auto block = layouts::first_run(c.screen);
    std::vector<layouts::Placed> want = {
        {"main", c.x0, c.y0, 550, 232},
        {"playlist", c.x0 + 550, c.y0, 620, 232},
        {"visualizer", c.x0, c.y0 + 232, 550, c.g},
        {"radio", c.x0 + 550, c.y0 + 232, 620, c.g},
    };
    if (c.library) want.push_back({"library", c.x0, c.y0 + 232 + c.g, 880, c.g});
    EXPECT_EQ(block, want);
    // Negative zero compares equal to 0, so the list comparison would let it through; the sign bit
    // tells them apart.
    EXPECT_FALSE(std::signbit(block[0].x));
  }
}

TEST_F(Layouts, SaveDefaultReplaceAndDelete) {
  ws.add("main", {100, 100, 550, 232});
  EXPECT_EQ(fails("layout_save", {{"name", "   "}}), "Give the layout a name.");
  EXPECT_EQ(ok("layout_save", {{"name", "  Everything  "}}), "Everything");
  EXPECT_EQ(ok("layout_save", {{"name", "No radio"}}), "No radio");
  EXPECT_EQ(ok("layouts"), json::parse(R"({"names":["Everything","No radio"],"default":null})"));

  EXPECT_EQ(ok("layout_default", {{"name", "no radio"}}), nullptr);
  EXPECT_EQ(ok("layouts")["default"], "No radio");
  // Names match without regard to case: this save replaces "No radio" at its place in the list,
  // takes the new spelling and carries the default along.
  EXPECT_EQ(ok("layout_save", {{"name", "no RADIO"}}), "no RADIO");
  EXPECT_EQ(ok("layouts"), json::parse(R"({"names":["Everything","no RADIO"],"default":"no RADIO"})"));

  // Deleting the default layout clears the default too. Deleting an unknown name is no error,
  // while making one the default is.
  EXPECT_EQ(ok("layout_delete", {{"name", "No radio"}}), nullptr);
  EXPECT_EQ(ok("layouts"), json::parse(R"({"names":["Everything"],"default":null})"));
  EXPECT_EQ(ok("layout_delete", {{"name", "gone"}}), nullptr);

  EXPECT_EQ(fails("layout_default", {{"name", "nope"}}), "There's no layout called nope.");
  EXPECT_EQ(ok("layout_default", {{"name", "EVERYTHING"}}), nullptr);
  EXPECT_EQ(settings->get("defaultLayout"), "Everything");
  EXPECT_EQ(ok("layout_default", {{"name", nullptr}}), nullptr);
  EXPECT_EQ(settings->get("defaultLayout"), nullptr);

  // What was saved is the shown windows' places, as records on disk too.
  auto again = settings::Settings::load(dir / "settings.json");
  EXPECT_EQ(again->get("layouts"),
            json::parse(R"([{"name":"Everything","windows":[{"label":"main","x":100,"y":100,"w":550,"h":232}]}])"));
}

// The minimised library and the hidden radio are left out. The playlist stays in although asking
// about it fails, so an unanswered question drops no window from the layout.
TEST_F(Layouts, SavedWindowsAreTheShownOnes) {
  ws.add("main", {100, 100, 550, 232});
  ws.add("eq", {100, 332, 550, 232});
  ws.add("playlist", {100, 564, 550, 300}, true);
  ws.add("library", {700, 100, 980, 600}, true);
  ws.add("radio", {700, 100, 900, 580}, true);
  ws.edit("library", [](auto& w) { w.minimized = true; });
  ws.edit("radio", [](auto& w) { w.visible = false; });
  ws.fail("is_minimized playlist", "no answer");  // counts as not minimised
  ok("layout_save", {{"name", "Mine"}});
  auto list = commands::saved_layouts(*settings);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(labels(list[0].layout->windows), (std::vector<std::string>{"main", "eq", "playlist"}));
}

// A stored value of the wrong shape reads as an empty list, and the default's name is handed out
// as stored even when no layout has it.
TEST_F(Layouts, UnreadableValues) {
  settings->set("layouts", json{{"name", "not a list"}});
  settings->set("defaultLayout", "Ghost");
  EXPECT_EQ(ok("layouts"), json::parse(R"({"names":[],"default":"Ghost"})"));
  EXPECT_EQ(fails("layout_apply", {{"name", "Ghost"}}), "There's no layout called Ghost.");

  // One bad element hides nothing else and survives the next save where it was.
  ws.add("main", {100, 100, 550, 232});
  const json bad = json::parse(R"({"name":"Broken","windows":[{"label":"eq"}]})");
  settings->set("layouts", json::array({json::parse(R"({"name":"A","windows":[]})"), bad,
                                        json::parse(R"(["B",[["main",1,2,550,232]]])")}));
  EXPECT_EQ(ok("layouts")["names"], json::parse(R"(["A","B"])"));
  // B is second in the names but at index 2 in the store, since the unreadable element counts
  // there. It is replaced at that index and rewritten as an object, with main's x of 100 instead
  // of the old 1; C goes to the end.
  ok("layout_save", {{"name", "b"}});
  ok("layout_save", {{"name", "C"}});
  auto stored = settings->get("layouts");
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[1], bad);
  EXPECT_EQ(stored[2]["name"], "b");
  EXPECT_EQ(stored[2]["windows"][0]["x"], 100);
  ok("layout_delete", {{"name", "A"}});
  EXPECT_EQ(settings->get("layouts")[0], bad);
}

TEST_F(Layouts, SettingsWriteFailuresAreReported) {
  testsupport::TempDir other;
  // A regular file stands where the settings folder would be, so nothing can be written below it.
  // Loading still gives a store; the error shows when layout_save writes.
  testsupport::write_file(other / "blocker", "a file, not a folder");
  auto broken = std::shared_ptr<settings::Settings>(settings::Settings::load(other / "blocker" / "settings.json"));
  auto app2 = testsupport::FakeApp::create();
  app2->manage(broken);
  auto a = app2->call(table, "layout_save", {{"name", "Mine"}});
  EXPECT_TRUE(a.error.starts_with("could not save settings: ")) << a.error;
}

TEST_F(Layouts, ApplyOpensClosesAndPlaces) {
  ws.add("main", {100, 100, 550, 232});
  settings->set("layouts", json::parse(R"([{"name":"Everything","windows":[
      {"label":"main","x":200,"y":50,"w":550,"h":232},
      {"label":"eq","x":200,"y":282,"w":550,"h":232},
      {"label":"playlist","x":200,"y":514,"w":600,"h":300},
      {"label":"library","x":3000,"y":100,"w":980,"h":600},
      {"label":"nowhere","x":0,"y":0,"w":10,"h":10}]}])"));
  ok("open_radio");
  ASSERT_TRUE(ws.get("radio"));
  ws.edit("main", [](auto& w) { w.minimized = true; });

  EXPECT_EQ(ok("layout_apply", {{"name", "everything"}}), nullptr);
  EXPECT_FALSE(ws.get("radio")) << "a window the layout lacks is closed";
  EXPECT_FALSE(ws.get("visualizer"));
  EXPECT_EQ(at("main"), (windows::Point{200, 50}));
  EXPECT_FALSE(ws.get("main")->minimized);
  EXPECT_EQ(size("main"), (windows::Size{550, 232}));
  EXPECT_EQ(at("eq"), (windows::Point{200, 282}));
  EXPECT_EQ(at("playlist"), (windows::Point{200, 514}));
  EXPECT_EQ(size("playlist"), (windows::Size{600, 300}));
  EXPECT_EQ(at("library"), (windows::Point{460, 100})) << "pulled onto the screen";
  EXPECT_EQ(size("library"), (windows::Size{980, 600}));
}

// Missing windows are all opened before the first one is placed, so a failed open leaves main
// where it was. eq is open by then, at its opening place right below main, 100 + 232 = 332, and
// not at the stored 0, 0.
TEST_F(Layouts, ApplyStopsBeforePlacingWhenAWindowCannotOpen) {
  ws.add("main", {100, 100, 550, 232});
  settings->set("layouts", json::parse(R"([["L",[["main",300,300,550,232],["eq",0,0,550,232],
      ["library",0,300,980,600]]]])"));
  ws.fail("build library", "no display");
  EXPECT_EQ(fails("layout_apply", {{"name", "L"}}), "no display");
  EXPECT_EQ(at("main"), (windows::Point{100, 100}));
  EXPECT_EQ(at("eq"), (windows::Point{100, 332})) << "opened, but not placed";
}

// The save records the unfolded height of 232, not the 14 on screen, and applying the layout moves
// the window without unfolding it.
TEST_F(Layouts, AFoldedWindowIsSavedUnfoldedAndStaysFolded) {
  ws.add("main", {100, 100, 550, 232});
  ok("open_eq");
  ASSERT_EQ(ok("window_shade", {{"bar", 14}}, "eq"), true);
  ok("layout_save", {{"name", "Mine"}});
  auto list = commands::saved_layouts(*settings);
  EXPECT_EQ(list[0].layout->windows[1], (layouts::Placed{"eq", 100, 332, 550, 232}));

  ws.edit("eq", [](auto& w) { w.position = {600, 600}; });
  ok("layout_apply", {{"name", "Mine"}});
  EXPECT_EQ(at("eq"), (windows::Point{100, 332}));
  EXPECT_EQ(size("eq"), (windows::Size{550, 14}));
  EXPECT_EQ(ok("window_shaded", {{"label", "eq"}}), true);
}

TEST_F(Layouts, FirstRunLaysOutTheBlockOnce) {
  // The second argument is the index of the primary monitor, here the 1440 x 900 one; the block
  // has to follow it and not the first in the list.
  ws.set_monitors({{0, 0, 1024, 600}, {0, 0, 1440, 900}}, 1);
  commands::first_run(*app, *settings);
  EXPECT_EQ(settings->get("welcomed"), true);
  EXPECT_EQ(settings->get("defaultLayout"), "Vantu Radio");
  EXPECT_EQ(settings->get("visualizer"), "quarlo");
  auto list = commands::saved_layouts(*settings);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].layout->windows, layouts::first_run({0, 0, 1440, 900}));

  settings->set("defaultLayout", nullptr);
  commands::first_run(*app, *settings);
  EXPECT_EQ(settings->get("defaultLayout"), nullptr) << "a second start does nothing";
}

TEST_F(Layouts, FirstRunRespectsEarlierChoices) {
  settings->set("look", "museum");
  commands::first_run(*app, *settings);
  EXPECT_EQ(settings->get("welcomed"), true);
  EXPECT_EQ(settings->get("layouts"), nullptr);
  EXPECT_EQ(settings->get("defaultLayout"), nullptr);
  EXPECT_EQ(settings->get("visualizer"), nullptr);

  // Null counts as not set, so the first run happens again. It lays out the block but keeps a
  // visualizer that was already chosen.
  settings->set("look", nullptr);
  settings->set("welcomed", nullptr);
  settings->set("visualizer", "mine");
  commands::first_run(*app, *settings);
  EXPECT_EQ(settings->get("visualizer"), "mine");
  EXPECT_EQ(settings->get("defaultLayout"), "Vantu Radio");

  // Without a primary screen: marked, nothing laid out.
  auto fresh = settings::Settings::load(dir / "second.json");
  ws.set_monitors({{0, 0, 1440, 900}}, std::nullopt);
  commands::first_run(*app, *fresh);
  EXPECT_EQ(fresh->get("welcomed"), true);
  EXPECT_EQ(fresh->get("layouts"), nullptr);
}

TEST_F(Layouts, TheLaunchLayoutOpensAfterItsWait) {
  ws.add("main", {0, 0, 550, 232});
  commands::open_default_layout(*app, 10);
  // The first run made the block at 1440 x 900; its windows open on the runtime.
  const auto want = layouts::first_run({0, 0, 1440, 900});
  // The opening goes on in the background while this loop runs the app's pending work, for 500
  // rounds of 10 ms or about 5 s. Radio is last in the block, and finding it open isn't enough:
  // windows are opened before they are placed, so its y has to reach 123 + 232 = 355.
  for (int i = 0; i < 500 && !(ws.get("radio") && ws.get("radio")->position.y == want[3].y); ++i) {
    app->run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& p : want) {
    SCOPED_TRACE(p.label);
    EXPECT_EQ(at(p.label), (windows::Point{p.x, p.y}));
  }
  EXPECT_FALSE(ws.get("library"));
}
