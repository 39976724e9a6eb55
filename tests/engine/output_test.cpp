// The output over the manual backend: opening, hand-over of player rings, reopening.
#include <gtest/gtest.h>

#include "audio/output.h"
#include "audio/output_manual.h"

using namespace audio::output;

namespace {

PlayerRing filled(float value, size_t frames) {
  auto [producer, consumer] = audio::ring::make<float>(frames * 2);
  for (size_t i = 0; i < frames * 2; ++i) producer.push(value);
  return std::move(consumer);  // the producer is dropped: the ring ends when it is empty
}

}  // namespace

TEST(Output, OnlyTheNewestOfSeveralHandedOverRingsPlays) {
  auto backend = std::make_shared<ManualBackend>();
  backend->set_device({"m", "Manual", 48000, 2});
  auto meters = std::make_shared<Meters>();
  meters->gain = 1;
  auto [tap, tap_out] = audio::ring::make<float>(96000);
  int reopens = 0;
  auto opened = Output::open(backend, meters, tap, [&] { ++reopens; });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Output>>(opened));
  auto& out = std::get<std::unique_ptr<Output>>(opened);
  EXPECT_EQ(out->rate(), 48000u);
  EXPECT_EQ(out->name(), "Manual");
  EXPECT_FALSE(tap);  // the tap went to the output

  out->switch_to(1, filled(0.1f, 4800));
  out->switch_to(2, filled(0.2f, 4800));
  out->switch_to(3, filled(0.3f, 4800));
  auto samples = *backend->render(4800);
  EXPECT_EQ(meters->generation.load(), 3u);
  EXPECT_NEAR(samples[2 * 4000], 0.3f, 1e-4f);  // faded in from silence
  EXPECT_NEAR(samples[0], 0.0f, 0.01f);

  // A lost device is reported once until a reopen clears the flag.
  backend->fail(ErrorKind::DeviceGone, "device no longer available");
  backend->fail(ErrorKind::DeviceGone, "device no longer available");
  EXPECT_EQ(reopens, 1);
  EXPECT_TRUE(out->device_lost());
  auto again = out->reopen();
  ASSERT_TRUE(std::holds_alternative<bool>(again));
  EXPECT_FALSE(std::get<bool>(again));
  EXPECT_FALSE(out->device_lost());
  EXPECT_EQ(backend->live_streams(), 1);
  // A failed build keeps the old stream.
  backend->set_build_error("the server refused");
  auto failed = out->reopen();
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_EQ(std::get<std::string>(failed), "the server refused");
  EXPECT_EQ(backend->live_streams(), 1);
  EXPECT_TRUE(backend->render(16).has_value());
}

// The sound server's gaps have a meter of their own; the underruns stay the callbacks that
// found a live ring short.
TEST(Output, CountsTheSoundServersGapsApartFromUnderruns) {
  auto backend = std::make_shared<ManualBackend>();
  backend->set_device({"m", "Manual", 48000, 2});
  auto meters = std::make_shared<Meters>();
  auto [tap, tap_out] = audio::ring::make<float>(96000);
  auto opened = Output::open(backend, meters, tap, [] {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Output>>(opened));
  auto& out = std::get<std::unique_ptr<Output>>(opened);
  ASSERT_TRUE(backend->underflow());
  ASSERT_TRUE(backend->underflow());
  EXPECT_EQ(meters->server_gaps.load(), 2u);
  EXPECT_EQ(meters->underruns.load(), 0u);
  // A reopened stream keeps counting into the same meter.
  ASSERT_TRUE(std::holds_alternative<bool>(out->reopen()));
  ASSERT_TRUE(backend->underflow());
  EXPECT_EQ(meters->server_gaps.load(), 3u);
  // A live ring found short is an underrun, not a gap of the server's.
  auto [producer, consumer] = audio::ring::make<float>(9600);
  for (int i = 0; i < 200; ++i) producer.push(0.1f);
  out->switch_to(1, std::move(consumer));
  backend->render(480);
  EXPECT_GE(meters->underruns.load(), 1u);
  EXPECT_EQ(meters->server_gaps.load(), 3u);
}

TEST(Output, AFailedOpenLeavesTheTapWithTheCaller) {
  auto backend = std::make_shared<ManualBackend>();
  backend->set_device({"m", "Manual", 48000, 2});
  backend->set_start_error("cannot start");
  auto meters = std::make_shared<Meters>();
  auto [tap, tap_out] = audio::ring::make<float>(16);
  auto opened = Output::open(backend, meters, tap, [] {});
  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  EXPECT_EQ(std::get<std::string>(opened), "cannot start");
  EXPECT_TRUE(tap);
  EXPECT_EQ(backend->live_streams(), 0);
}
