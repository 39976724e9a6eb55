// The snapshot and the events thread on a real PulseAudio daemon with a null sink.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "audio/snapshot.h"
#include "commands/events.h"
#include "support/fake_app.h"
#include "support/pulse.h"

namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

TEST(SnapshotPulse, LatencyStaysConstantWhileStoppedSoAnIdleEngineIsQuiet) {
  testsupport::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.use();
  auto [producer, consumer] = audio::ring::make<float>(96000);
  auto engine = audio::engine::Engine::start(std::move(producer));
  auto snap = [&] { return engine.snapshot(); };
  ASSERT_TRUE(eventually([&] { return snap().latency_ms != 0; })) << nlohmann::json(snap()).dump();
  EXPECT_EQ(snap().device, std::string(testsupport::PulseServer::DESCRIPTION) + " (48000 Hz)");

  // The sink may settle its own latency once after the stream joins it (a change event);
  // from then on the figure must not move with every callback.
  uint64_t settled = 0;
  ASSERT_TRUE(eventually([&] {
    const uint64_t before = snap().latency_ms;
    std::this_thread::sleep_for(300ms);
    settled = snap().latency_ms;
    return before == settled;
  }));

  auto app = testsupport::FakeApp::create();
  commands::EventsRound round(*app, engine);
  EXPECT_TRUE(round.run());
  std::set<uint64_t> latencies;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(10ms);  // let the output run callbacks between rounds
    latencies.insert(snap().latency_ms);
    EXPECT_FALSE(round.run()) << i << ": " << app->events().back().second.dump();
  }
  EXPECT_EQ(latencies, std::set<uint64_t>{settled});
  EXPECT_EQ(snap().status, audio::engine::Status::Stopped);
  engine.close();
}

}  // namespace
