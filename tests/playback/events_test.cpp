// The events thread's rounds: "engine" only when the snapshot's text changed.
#include <gtest/gtest.h>

#include <future>

#include "commands/events.h"
#include "engine_rig.h"
#include "support/fake_app.h"

namespace {

using playback_rig::Rig;

// Checks that a snapshot is emitted as an "engine" event only when its text differs from the last
// one sent. The first two tests call a round by hand and read its result: true when it emitted,
// false when nothing had changed. The last test runs the real loop, with a callback in place of
// the sleep, so it can record the periods, change the engine between rounds and end the loop.
size_t engine_events(testsupport::FakeApp& app) {
  size_t n = 0;
  for (const auto& [name, payload] : app.events()) n += name == "engine";
  return n;
}

TEST(Events, EqualSnapshotsEmitOnceAndChangesEmitAgain) {
  auto app = testsupport::FakeApp::create();  // no managed state registered at all
  audio::engine::Engine engine;               // a handle whose state the test edits
  commands::EventsRound round(*app, engine);
  EXPECT_TRUE(round.run());
  EXPECT_FALSE(round.run());
  EXPECT_FALSE(round.run());
  ASSERT_EQ(app->events().size(), 1u);
  EXPECT_EQ(app->events()[0].second, nlohmann::json(engine.snapshot()));
  EXPECT_EQ(app->events()[0].second["status"], "stopped");

  engine.set_volume(0.25f);
  EXPECT_TRUE(round.run());
  EXPECT_FALSE(round.run());
  EXPECT_EQ(app->events().back().second["volume"], 0.25);
  // The meters are part of the text too, so raising one directly counts as a change: the third
  // event after the first round and the volume.
  engine.shared()->meters->underruns = 1;
  EXPECT_TRUE(round.run());
  EXPECT_EQ(engine_events(*app), 3u);
}

TEST(Events, IdleEngineOnTheManualBackendEmitsNothingAfterTheFirst) {
  Rig rig;
  ASSERT_TRUE(playback_rig::eventually([&] { return rig.device_open(); }));
  auto app = testsupport::FakeApp::create();
  commands::EventsRound round(*app, rig.engine);
  EXPECT_TRUE(round.run());
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(round.run()) << i;
  EXPECT_EQ(app->events()[0].second["device"], "Test Output (48000 Hz)");
}

TEST(Events, ThreadSleeps100msBetweenRounds) {
  auto app = testsupport::FakeApp::create();
  audio::engine::Engine engine;
  auto ended = std::make_shared<std::promise<std::vector<std::chrono::milliseconds>>>();
  auto periods = std::make_shared<std::vector<std::chrono::milliseconds>>();
  // The sleep comes before each round and its result decides whether the loop goes on, so five
  // calls with a false at the end make four rounds.
  commands::start_events(app, engine, [engine, ended, periods](std::chrono::milliseconds period) {
    periods->push_back(period);
    if (periods->size() == 2) engine.set_balance(-0.5f);  // a change between rounds 1 and 2
    if (periods->size() < 5) return true;
    ended->set_value(*periods);
    return false;
  });
  auto got = ended->get_future().get();
  EXPECT_EQ(got, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(100)));
  ASSERT_EQ(engine_events(*app), 2u);  // four rounds, two different texts
  EXPECT_EQ(app->events()[1].second["balance"], -0.5);
}

}  // namespace
