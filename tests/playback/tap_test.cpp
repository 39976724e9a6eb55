// The tap thread's rounds, the frame bytes, and the subscription commands through the
// dispatcher.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/tap.h"
#include "commands/pcm.h"
#include "commands/table.h"
#include "support/fake_app.h"

namespace {

using audio::tap::FRAME_BYTES;
using audio::tap::Tap;
using audio::tap::WINDOW_FRAMES;

// Assembles the eight bytes lowest first, whatever the host's byte order, and reinterprets the
// bits as a double. In a frame, offset 0 holds the heard-at time and offset 8 the sent-at time.
double read_double(const commands::Bytes& b, size_t at) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t{b.data[at + i]} << (8 * i);
  return std::bit_cast<double>(bits);
}

// A tap over a fresh ring, with meters whose latency the test sets.
struct Rig {
  std::pair<audio::ring::Producer<float>, audio::ring::Consumer<float>> ring =
      audio::ring::make<float>(audio::tap::RING_SAMPLES);
  std::shared_ptr<audio::output::Meters> meters = std::make_shared<audio::output::Meters>();
  commands::PcmSubscribers subscribers;
  // Members are initialised in declaration order, so ring, meters and subscribers have to stay
  // above this line. The consumer end is moved out of the pair, while the producer end stays there
  // for the reference below.
  Tap tap{std::move(ring.second), meters, subscribers};
  audio::ring::Producer<float>& producer = ring.first;

  // The flag belongs to the whole process: left set by an earlier test, it would keep this tap
  // from sending.
  Rig() { commands::ASLEEP.store(false); }
  // Pushes interleaved samples, left before right, the order in which the tap pairs them. A full
  // ring fails the assertion, which ends only this helper and not the calling test.
  void push_frames(size_t n, float left, float right) {
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(producer.push(left));
      ASSERT_TRUE(producer.push(right));
    }
  }
  // Adds the entry under the list's mutex and returns the same channel object the list holds, so a
  // test can read the frames it received or close it through its open flag.
  std::shared_ptr<testsupport::FakeChannel> subscribe(const std::string& label) {
    auto ch = std::make_shared<testsupport::FakeChannel>();
    std::lock_guard lock(subscribers.mutex);
    subscribers.list.push_back({label, ch});
    return ch;
  }
};

TEST(PcmFrame, ByteMappingOfSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    int byte;
  } cases[] = {{-1, 1}, {0, 128}, {1, 255}, {2, 255}, {-2, 1}, {nan, 0}, {inf, 255}, {-inf, 1},
               {0.5f, 191}, {-0.5f, 64}, {0.999f, 254}, {-0.004f, 127}};
  for (const auto& c : cases) EXPECT_EQ(audio::tap::to_byte(c.x), c.byte) << c.x;
}

// A frame is two 8-byte times followed by 1024 left and 1024 right bytes: 16 + 2 * 1024 = 2064.
// The distinct values at the ends of the channels show up any shift by a byte. The 7 s latency is
// limited to 5000 ms.
TEST(PcmFrame, LayoutAndHeardAtCap) {
  audio::tap::PcmFrame f;
  f.sent_at = 1'700'000'000'123.25;
  f.heard_at = audio::tap::heard_at(f.sent_at, 7'000'000);  // 7 s of latency reported
  f.left.fill(1);
  f.right.fill(255);
  f.left[0] = 9;
  f.right[WINDOW_FRAMES - 1] = 7;
  const auto b = f.bytes();
  ASSERT_EQ(b.data.size(), 2064u);
  EXPECT_EQ(read_double(b, 8), 1'700'000'000'123.25);
  EXPECT_EQ(read_double(b, 0), 1'700'000'000'123.25 + 5000);
  EXPECT_EQ(b.data[16], 9);
  EXPECT_EQ(b.data[17], 1);
  EXPECT_EQ(b.data[1039], 1);
  EXPECT_EQ(b.data[1040], 255);
  EXPECT_EQ(b.data[2063], 7);
  // 42,999 µs counts as 42 ms, not 43, so 100 becomes 142.
  EXPECT_EQ(audio::tap::heard_at(100, 42'999), 142);  // whole milliseconds
  EXPECT_EQ(audio::tap::heard_at(100, 0), 100);
}

TEST(PcmFrame, WallClockIsUnixMilliseconds) {
  const double now = audio::tap::wall_ms();
  EXPECT_GT(now, 1.6e12);  // after 2020
  EXPECT_LT(now, 1e14);
}

TEST(Tap, WindowKeepsTheLatest1024FramesOldestFirst) {
  Rig rig;
  auto ch = rig.subscribe("visualizer");
  // An empty ring still yields a frame: the window starts out as silence, byte 128 in both
  // channels.
  rig.tap.round(1000);  // nothing heard yet: silence
  ASSERT_EQ(ch->frames().size(), 1u);
  auto silent = ch->frames()[0];
  for (size_t i = 16; i < FRAME_BYTES; ++i) ASSERT_EQ(silent.data[i], 128) << i;

  // A full-scale square wave, then 100 frames of a ramp: the ramp ends the window.
  for (size_t i = 0; i < 2000; ++i) rig.push_frames(1, i % 2 ? 1.0f : -1.0f, i % 2 ? -1.0f : 1.0f);
  rig.tap.round(1015);
  auto square = ch->frames()[1];
  for (size_t i = 0; i < WINDOW_FRAMES; ++i) {
    ASSERT_TRUE(square.data[16 + i] == 1 || square.data[16 + i] == 255);
    // The channels carry opposite signs, so each pair of bytes is 1 and 255 in some order. Any
    // other sum would mean that left and right came from different frames.
    ASSERT_EQ(square.data[16 + i] + square.data[1040 + i], 256);
  }
  for (size_t i = 0; i < 100; ++i) rig.push_frames(1, static_cast<float>(i) / 127.0f, 0);
  rig.tap.round(1030);
  auto ramp = ch->frames()[2];
  // Sample i / 127 maps to 128 + i, so the last hundred bytes climb from 128 to 227, with the
  // newest at the end.
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(ramp.data[16 + WINDOW_FRAMES - 100 + i], 128 + i) << i;
  // The byte just before the ramp is the newest one of the previous window: new frames shift the
  // old ones along instead of starting a fresh window.
  EXPECT_EQ(ramp.data[16 + WINDOW_FRAMES - 101], square.data[16 + WINDOW_FRAMES - 1]);
  EXPECT_EQ(read_double(ramp, 8), 1030);
}

// A round may find an odd number of samples in the ring. The lone left sample must not enter the
// window yet, nor be lost: the next round pairs it with the right sample, giving 255 and 1 at the
// ends of the two channels.
TEST(Tap, HalfAFrameWaitsForItsRightSample) {
  Rig rig;
  auto ch = rig.subscribe("main");
  ASSERT_TRUE(rig.producer.push(1.0f));  // left only so far
  rig.tap.round(1);
  EXPECT_EQ(ch->frames()[0].data[16 + WINDOW_FRAMES - 1], 128);
  ASSERT_TRUE(rig.producer.push(-1.0f));
  rig.tap.round(2);
  EXPECT_EQ(ch->frames()[1].data[16 + WINDOW_FRAMES - 1], 255);
  EXPECT_EQ(ch->frames()[1].data[16 + 2 * WINDOW_FRAMES - 1], 1);
}

TEST(Tap, DrainsWithoutSubscribersAndSendsNothingWhileAsleep) {
  Rig rig;
  rig.push_frames(5000, 0.5f, 0.5f);
  rig.tap.round(1);
  // Room for the full capacity means that no sample is left behind; without this draining, the
  // producer would run into a full ring.
  EXPECT_EQ(rig.producer.room(), audio::tap::RING_SAMPLES);  // drained, nobody to send to

  auto ch = rig.subscribe("main");
  commands::ASLEEP.store(true);
  rig.push_frames(10, 0.5f, 0.5f);
  rig.tap.round(2);
  EXPECT_TRUE(ch->frames().empty());
  EXPECT_EQ(rig.producer.room(), audio::tap::RING_SAMPLES);  // still drained while asleep
  commands::ASLEEP.store(false);
  // The round after waking sends one frame although no new samples came. A total of one also shows
  // that the round spent asleep was not made up for later.
  rig.tap.round(3);
  EXPECT_EQ(ch->frames().size(), 1u);
}

// The latency is read anew in each round: 40,700 µs adds 40 whole milliseconds to 500, and 7 s is
// limited to 5000 ms on top of 600.
TEST(Tap, LatencyOfTheMetersGoesIntoHeardAt) {
  Rig rig;
  auto ch = rig.subscribe("main");
  rig.meters->latency_us.store(40'700);
  rig.tap.round(500);
  rig.meters->latency_us.store(7'000'000);
  rig.tap.round(600);
  EXPECT_EQ(read_double(ch->frames()[0], 0), 540);
  EXPECT_EQ(read_double(ch->frames()[1], 0), 5600);
}

TEST(Tap, EverySubscriberGetsEveryFrameAndClosedOnesAreDropped) {
  Rig rig;
  auto main = rig.subscribe("main");
  auto vis = rig.subscribe("visualizer");
  rig.tap.round(1);
  // From here the channel refuses frames, so it keeps the one from the first round. The tap takes
  // its entry off the list without disturbing the other subscriber.
  vis->open = false;
  rig.tap.round(2);
  rig.tap.round(3);
  EXPECT_EQ(main->frames().size(), 3u);
  EXPECT_EQ(vis->frames().size(), 1u);
  EXPECT_EQ(rig.subscribers.labels(), std::vector<std::string>{"main"});
}

// The commands, through the dispatcher, on the process's own list.
class PcmCommands : public ::testing::Test {
 protected:
  // The subscriber list and the sleep flag outlive each test, so both are reset here; the app and
  // the command table are new for each test.
  void SetUp() override {
    {
      std::lock_guard lock(commands::TAP.mutex);
      commands::TAP.list.clear();
    }
    commands::ASLEEP.store(false);
    commands::register_pcm_commands(table);
  }
  commands::Answer subscribe(const std::string& label, const std::string& channel) {
    return app->call(table, "subscribe_pcm", {{"channel", channel}}, label);
  }
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  commands::Table table;
};

// A second subscription from the same window replaces its entry and goes to the end of the list,
// which is why "visualizer" comes after "main" and sits at index 1 with its second channel.
TEST_F(PcmCommands, SubscribingTwiceKeepsOneEntryPerWindow) {
  ASSERT_EQ(subscribe("visualizer", "__channel:1").value, nullptr);
  ASSERT_EQ(subscribe("main", "__channel:1").value, nullptr);
  ASSERT_EQ(subscribe("visualizer", "__channel:2").value, nullptr);
  EXPECT_EQ(commands::TAP.labels(), (std::vector<std::string>{"main", "visualizer"}));
  std::lock_guard lock(commands::TAP.mutex);
  EXPECT_EQ(commands::TAP.list[1].channel, app->add_window("visualizer")->fake_channel("__channel:2"));
}

// Both windows use the same channel id, so the removal has to go by window and not by id.
TEST_F(PcmCommands, ClosingAWindowRemovesOnlyItsSubscription) {
  subscribe("visualizer", "__channel:1");
  subscribe("eq", "__channel:1");
  app->close_window("visualizer");
  EXPECT_EQ(commands::TAP.labels(), std::vector<std::string>{"eq"});
  // A new window of the same label subscribes afresh; the old one's hook is spent.
  subscribe("visualizer", "__channel:3");
  EXPECT_EQ(commands::TAP.labels(), (std::vector<std::string>{"eq", "visualizer"}));
}

TEST_F(PcmCommands, AwakeFlagAndASubscriptionWakes) {
  EXPECT_EQ(app->call(table, "pcm_awake", {{"awake", false}}).value, nullptr);
  EXPECT_TRUE(commands::ASLEEP.load());
  EXPECT_EQ(app->call(table, "pcm_awake", {{"awake", true}}).value, nullptr);
  EXPECT_FALSE(commands::ASLEEP.load());
  // Subscribing clears the sleep flag by itself, with no further "pcm_awake" call.
  app->call(table, "pcm_awake", {{"awake", false}});
  subscribe("main", "__channel:1");
  EXPECT_FALSE(commands::ASLEEP.load());
}

// A string is refused and not converted to a boolean, and failed subscriptions leave no entry
// behind. The latest frame is a binary answer even when it has no bytes.
TEST_F(PcmCommands, ArgumentErrorsAndTheEmptyLatestFrame) {
  auto a = app->call(table, "pcm_awake", {{"awake", "yes"}});
  EXPECT_EQ(a.error, "invalid args `awake` for command `pcm_awake`: invalid type: string \"yes\", expected a boolean");
  a = subscribe("main", "not-a-channel");
  ASSERT_TRUE(a.is_error());
  EXPECT_NE(a.error.find("invalid args `channel` for command `subscribe_pcm`"), std::string::npos) << a.error;
  EXPECT_TRUE(app->call(table, "subscribe_pcm", {}).is_error());
  EXPECT_TRUE(commands::TAP.labels().empty());

  a = app->call(table, "pcm_latest");
  EXPECT_EQ(a.type, commands::Answer::Type::Binary);
  EXPECT_TRUE(a.bytes.data.empty());
}

TEST_F(PcmCommands, SubscribedWindowReceivesTheTapsFramesUntilItCloses) {
  auto [producer, consumer] = audio::ring::make<float>(audio::tap::RING_SAMPLES);
  // The tap works on the process's own list and is built before the subscription, so it has to
  // pick up entries added later.
  Tap tap(std::move(consumer), std::make_shared<audio::output::Meters>(), commands::TAP);
  subscribe("main", "__channel:1");
  auto ch = app->add_window("main")->fake_channel("__channel:1");
  producer.push(1.0f);
  producer.push(-1.0f);
  tap.round(10);
  ASSERT_EQ(ch->frames().size(), 1u);
  EXPECT_EQ(ch->frames()[0].data[16 + WINDOW_FRAMES - 1], 255);
  EXPECT_EQ(ch->frames()[0].data[FRAME_BYTES - 1], 1);
  app->close_window("main");
  tap.round(20);
  EXPECT_EQ(ch->frames().size(), 1u);
  EXPECT_TRUE(commands::TAP.labels().empty());
}

}  // namespace
