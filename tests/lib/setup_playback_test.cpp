// The setup step's playback part: the engine, the tap and events threads, the test volume.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/engine.h"
#include "audio/snapshot.h"
#include "lib/command_table.h"
#include "lib/setup.h"
#include "support/fake_app.h"

namespace {

TEST(SetupPlayback, EngineRunsWithItsEventsAndTheTestVolume) {
  setenv("VANTU_TEST_VOLUME", "0.25", 1);
  auto app = testsupport::FakeApp::create();
  ASSERT_TRUE(korv_lib::setup(*app));
  unsetenv("VANTU_TEST_VOLUME");
  auto engine = app->state<audio::engine::Engine>();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->snapshot().volume, 0.25f);

  // The events thread sends the first snapshot within a round or two.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto engine_event = [&] {
    for (const auto& [name, payload] : app->events())
      if (name == "engine") return true;
    return false;
  };
  while (!engine_event() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(engine_event());

  auto snap = app->call(korv_lib::command_table(), "snapshot");
  ASSERT_FALSE(snap.is_error()) << snap.error;
  EXPECT_EQ(snap.value["volume"], 0.25);

  // The timers are registered, with no sleep timer set.
  auto timers = app->call(korv_lib::command_table(), "timers_state");
  ASSERT_FALSE(timers.is_error()) << timers.error;
  EXPECT_EQ(timers.value["sleep_left"], nullptr);
  // The market data is registered empty: without a key it asks nobody.
  EXPECT_EQ(app->call(korv_lib::command_table(), "markets_today").error, "no-key");
}

}  // namespace
