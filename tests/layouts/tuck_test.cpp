// Minimising with the player on the recording window system, the watcher on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "layouts/rig.h"
#include "lib/setup.h"
#include "windows/tuck.h"

using layouts_test::Rig;
using nlohmann::json;

namespace {

// Runs minimize_player against a watcher whose sleep is replaced: each wait is recorded and added
// to a virtual time instead of being slept. After each one at_time may change windows, which is
// how a test restores the player at a chosen moment. The watcher runs beside the test's thread, so
// at_time is set before the command and sleeps is read after wait_watchers().
struct Tucking : Rig {
  std::shared_ptr<windows::Tucked> tucked = std::make_shared<windows::Tucked>();
  std::mutex clock_mutex;
  std::vector<int> sleeps;                 // every sleep of the watcher, in ms
  int elapsed = 0;                         // virtual time since the command
  std::function<void(int)> at_time;        // called after each sleep with the time

  void SetUp() override {
    Rig::SetUp();
    tucked->sleep = [this](std::chrono::milliseconds d) {
      // The lock is still held while at_time runs, so a handler must not call tucked->sleep
      // itself: the mutex isn't recursive and would block.
      std::lock_guard lock(clock_mutex);
      sleeps.push_back(static_cast<int>(d.count()));
      elapsed += static_cast<int>(d.count());
      if (at_time) at_time(elapsed);
    };
    app->manage(tucked);
    ws.add("main", {100, 100, 550, 232});
    ws.add("eq", {100, 332, 550, 232});
    ws.add("playlist", {100, 564, 550, 300}, true);
    ws.add("library", {900, 100, 700, 400}, true);
  }
  // The replaced sleep uses members of this fixture, so no watcher may outlive it. The wait gives
  // up after about 5 s and fails the test.
  void TearDown() override { wait_watchers(); }
  void wait_watchers() {
    for (int i = 0; i < 1000 && tucked->watchers > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(tucked->watchers, 0);
  }
  bool visible(const std::string& label) { return ws.get(label) && ws.get(label)->visible; }
  void restore_at(int ms) {
    at_time = [this, ms](int t) {
      if (t >= ms) ws.edit("main", [](auto& w) { w.minimized = false; });
    };
  }
};

}  // namespace

TEST_F(Tucking, TheGroupHidesAndReturnsAtTheFirstCheck) {
  restore_at(1400);
  EXPECT_EQ(ok("minimize_player", {{"testBackMs", 5}}), nullptr);
  wait_watchers();
  // The first check comes at 1200 + 200 = 1400, just when the player is restored. The testBackMs
  // argument leaves these waits as they are.
  EXPECT_EQ(sleeps, (std::vector<int>{1200, 200}));
  EXPECT_TRUE(visible("eq"));
  EXPECT_TRUE(visible("playlist"));
  auto r = ws.requests();
  // Gives a request's index in the order made; one that was never made gets the list's size and so
  // sorts last.
  auto pos = [&](const std::string& req) { return std::find(r.begin(), r.end(), req) - r.begin(); };
  EXPECT_LT(pos("hide eq"), pos("hide playlist"));
  EXPECT_LT(pos("hide playlist"), pos("minimize main"));
  EXPECT_LT(pos("minimize main"), pos("show eq"));
  EXPECT_LT(pos("show eq"), pos("show playlist"));
  EXPECT_EQ(std::count(r.begin(), r.end(), "hide library"), 0);
  EXPECT_EQ(std::count(r.begin(), r.end(), "minimize library"), 0);
}

TEST_F(Tucking, LaterChecksEvery200Ms) {
  // Atomic because the handler writes it on the watcher's thread.
  std::atomic<bool> hidden_meanwhile{true};
  at_time = [this, &hidden_meanwhile](int t) {
    if (t < 2000 && (visible("eq") || visible("playlist"))) hidden_meanwhile = false;
    if (t >= 2000) ws.edit("main", [](auto& w) { w.minimized = false; });
  };
  ok("minimize_player");
  wait_watchers();
  EXPECT_TRUE(hidden_meanwhile);
  EXPECT_EQ(sleeps, (std::vector<int>{1200, 200, 200, 200, 200}));
  EXPECT_TRUE(visible("eq"));
  EXPECT_TRUE(visible("playlist"));
}

TEST_F(Tucking, TheFocusOfThePlayerBringsThemBackAtOnce) {
  std::atomic<bool> release{false};
  // This sleep holds the watcher until release is set, so it can't bring the windows back in the
  // meantime; what returns them here is the focus event.
  tucked->sleep = [&release](std::chrono::milliseconds) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ok("minimize_player");
  EXPECT_FALSE(visible("eq"));
  EXPECT_TRUE(ws.get("main")->minimized);
  korv_lib::on_window_event(*app, "eq", korv_lib::WindowEvent::FocusGained);
  EXPECT_FALSE(visible("eq")) << "only the player's focus";
  korv_lib::on_window_event(*app, "main", korv_lib::WindowEvent::FocusGained);
  EXPECT_TRUE(visible("eq"));
  EXPECT_TRUE(visible("playlist"));
  release = true;
  wait_watchers();  // the list is empty: the watcher ends at its check
}

TEST_F(Tucking, AMinimisedOrHiddenPlayerStartsNothing) {
  // The plus turns each lambda into a plain function pointer, which gives both the one type the
  // list needs.
  for (auto change : {+[](testsupport::FakeWindowSystem::Win& w) { w.minimized = true; },
                      +[](testsupport::FakeWindowSystem::Win& w) { w.visible = false; }}) {
    ws.edit("main", [](auto& w) { w.minimized = false; w.visible = true; });
    ws.edit("main", change);
    ws.clear_requests();
    ok("minimize_player");
    EXPECT_EQ(ws.requests(), std::vector<std::string>{});
    EXPECT_EQ(tucked->watchers, 0);
    EXPECT_TRUE(sleeps.empty());
  }
}

// With no other window to bring back, the watcher doesn't wait for the player: it ends at 1400
// although main is still minimised.
TEST_F(Tucking, AloneThePlayerOnlyMinimisesAndTheWatcherEndsAtItsFirstCheck) {
  app->close_window("eq");
  app->close_window("playlist");
  ok("minimize_player");
  wait_watchers();
  EXPECT_EQ(sleeps, (std::vector<int>{1200, 200}));
  EXPECT_TRUE(ws.get("main")->minimized) << "nothing brought it back";
}

TEST_F(Tucking, AWindowClosedMeanwhileIsSkipped) {
  restore_at(1400);
  at_time = [this](int t) {
    // eq closes after it was hidden and before the first check; its absence must not keep the
    // playlist from returning.
    if (t == 1200) app->close_window("eq");
    if (t >= 1400) ws.edit("main", [](auto& w) { w.minimized = false; });
  };
  ok("minimize_player");
  wait_watchers();
  EXPECT_FALSE(ws.get("eq"));
  EXPECT_TRUE(visible("playlist"));
}
