// The playback snapshot: built from hand-made engine state (exact rules) and from a real
// engine on the manual output backend (golden texts).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/snapshot.h"
#include "engine_rig.h"

namespace {

using audio::engine::Mark;
using audio::engine::Shared;
using audio::engine::Snapshot;
using audio::engine::Status;
using playlist::model::Song;
using playback_rig::Rig;

// Checks how the engine's state becomes the snapshot shown to the page. Most rules are tested on a
// state filled in by hand, with no engine thread: a test adds marks, says how many frames were
// played, and compares the fields. The heard entry is the one whose mark the played frames have
// reached, and its position counts on from that mark. The other tests drive a real engine through
// the rig, polling or rendering until its state has caught up.
const std::string FLAT_EQ = R"("eq":{"on":false,"preamp":0.0,"bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]})";

// The complete text, keys in order, of an engine that has done nothing yet; only the device name
// differs between the callers.
std::string fresh_text(const std::string& device) {
  return R"({"status":"stopped","source":"","title":"","detail":"","error":"","notice":"","id":0,"index":null,)"
         R"("count":0,"queueVersion":0,"shuffle":false,"repeat":"off","seconds":0.0,"duration":null,"live":false,)"
         R"("path":null,"stream":null,"kbps":null,"khz":0.0,"volume":0.7,)" +
         FLAT_EQ + R"(,"balance":0.0,"device":")" + device + R"(","underruns":0,"latencyMs":0})";
}


// A state with a queue of three files (ids 1, 2, 3) whose ring now plays marks the test adds.
struct Hand {
  Shared shared;
  Hand() {
    auto& q = shared.state.queue;
    // Only this entry has a duration, so tests can tell a known length from an absent one. The
    // queue numbers the three entries 1 to 3.
    Song a = Song::file("/music/Ann - One.mp3");
    a.duration = 200;
    q.replace({a, Song::file("/music/Two.flac"), Song::radio("Jazz FM", "http://jazz.example/live")}, 0);
    // Turns frames into seconds: 24000 frames are 0.5 s.
    shared.rate = 48000;
  }
  // The output has played `frames` frames of the current generation's ring.
  void played(uint64_t frames) {
    // The frame count is used only when its generation matches the ring's; without this line, the
    // played frames would be taken as belonging to an older ring.
    shared.meters->generation = shared.generation.load();
    shared.meters->frames = frames;
  }
  // `frame` is where the entry begins in the ring and `seconds` the position within the entry at
  // that frame. With an empty `source` the snapshot looks the label up in the queue.
  void add_mark(uint64_t id, uint64_t frame, double seconds, std::string source = "") {
    Mark m;
    m.id = id;
    m.frame = frame;
    m.seconds = seconds;
    m.source = std::move(source);
    m.detail = "test tone";
    m.khz = 48;
    shared.state.marks.push_back(m);
  }
  Snapshot snap() { return audio::engine::snapshot(shared); }
};

TEST(Snapshot, FreshEngineBeforeTheOutputOpens) {
  Rig rig(false);  // the output's open waits
  EXPECT_EQ(rig.text(), fresh_text(""));
  rig.gate->release();
  ASSERT_TRUE(playback_rig::eventually([&] { return rig.device_open(); }));
  EXPECT_EQ(rig.text(), fresh_text("Test Output (48000 Hz)"));  // no callback has run yet
  // Microseconds are cut down to whole milliseconds, not rounded: 40700 gives 40, and 999 below
  // gives 0.
  rig.render(480, 40'700);
  EXPECT_EQ(rig.snap().latency_ms, 40u);
  rig.render(480, 999);
  EXPECT_EQ(rig.snap().latency_ms, 0u);
}

TEST(Snapshot, HeardEntryFollowsTheFramesPlayedNotDecoded) {
  Hand h;
  h.shared.state.status = Status::Playing;
  h.add_mark(1, 0, 10.0);
  h.add_mark(2, 4800, 0.0);
  // One frame short of the second mark, so the first entry is still heard, at 10 s plus 4799 /
  // 48000.
  h.played(4799);
  auto s = h.snap();
  EXPECT_EQ(s.id, 1u);
  EXPECT_EQ(s.source, "Ann - One");
  EXPECT_DOUBLE_EQ(s.seconds, 10.0 + 4799.0 / 48000);
  EXPECT_EQ(s.duration, 200.0);
  EXPECT_EQ(s.path, "/music/Ann - One.mp3");
  EXPECT_EQ(s.index, 0u);
  // 24000 frames past the second mark, which starts at 0 s, gives 0.5 s.
  h.played(4800 + 24000);
  s = h.snap();
  EXPECT_EQ(s.id, 2u);
  EXPECT_EQ(s.source, "Two");
  EXPECT_DOUBLE_EQ(s.seconds, 0.5);
  EXPECT_EQ(s.duration, std::nullopt);
  EXPECT_EQ(s.index, 1u);
  EXPECT_EQ(s.detail, "test tone");
  EXPECT_EQ(s.khz, 48);
  // The meters still count an older ring: nothing of this ring is heard yet.
  h.shared.generation = h.shared.generation + 1;
  // With the generations apart, the played count is treated as zero, which falls back to the first
  // mark.
  EXPECT_EQ(h.snap().id, 1u);
}

TEST(Snapshot, SecondsNeverPassTheDurationAndAreZeroWhenStopped) {
  Hand h;
  h.add_mark(1, 0, 199.0);
  // The mark starts at 199 s and 5 s have been played; the entry's duration caps the sum at 200.
  h.played(48000 * 5);  // 204 s into a 200 s file
  for (auto status : {Status::Playing, Status::Paused, Status::Connecting, Status::Error}) {
    h.shared.state.status = status;
    EXPECT_EQ(h.snap().seconds, 200.0) << to_text(status);
  }
  h.shared.state.status = Status::Stopped;
  EXPECT_EQ(h.snap().seconds, 0.0);
  // Without marks: the position `current` was started from.
  h.shared.state.marks.clear();
  // With no mark to count from, the id and position come straight from these two fields.
  h.shared.state.current = 2;
  h.shared.state.seconds = 33.5;
  h.shared.state.status = Status::Connecting;
  EXPECT_EQ(h.snap().id, 2u);
  EXPECT_EQ(h.snap().seconds, 33.5);
}

TEST(Snapshot, SourceFromTheMarkTheQueueOrTheRemovedEntries) {
  Hand h;
  h.shared.state.status = Status::Playing;
  h.add_mark(3, 0, 0, "");
  h.played(10);
  auto s = h.snap();
  EXPECT_EQ(s.source, "Jazz FM");  // the station entry's label
  EXPECT_TRUE(s.live);
  EXPECT_EQ(s.path, std::nullopt);

  // The heard entry removed from the queue: no index, label from the removed entries.
  auto& q = h.shared.state.queue;
  // The queue remembers the labels of removed entries, because audio already in the ring is still
  // heard after its entry is gone.
  q.remove({3});
  s = h.snap();
  EXPECT_EQ(s.index, std::nullopt);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.source, "Jazz FM");

  // A mark with a label keeps its own values whatever the queue holds.
  h.shared.state.marks.clear();
  // No queue entry has id 99, so whatever the snapshot shows for it can only come from the mark.
  h.add_mark(99, 0, 0, "From the mark");
  h.shared.state.marks.back().live = true;
  h.shared.state.marks.back().stream = "http://x.example/";
  s = h.snap();
  EXPECT_EQ(s.id, 99u);
  EXPECT_EQ(s.source, "From the mark");
  EXPECT_EQ(s.stream, "http://x.example/");
  EXPECT_TRUE(s.live);

  // Neither in the mark nor anywhere in the queue: empty.
  h.shared.state.marks.back().source.clear();
  EXPECT_EQ(h.snap().source, "");
}

TEST(Snapshot, JsonKeepsFloatsShortAndNonFiniteNumbersValid) {
  Hand h;
  h.shared.state.status = Status::Paused;
  // 0.3f widened to a double would print as 0.30000001192092896; the snapshot must give the short
  // form.
  h.shared.state.volume = 0.3f;
  h.shared.state.balance = -0.1f;
  h.shared.state.eq = audio::eq::Settings{true, 8.2f, {1.1f, 0, 0, 0, 0, 0, 0, 0, 0, -12}};
  h.add_mark(1, 0, std::numeric_limits<double>::quiet_NaN());
  // A label makes the mark's own values count, so the infinite duration below is used and not the
  // queue entry's 200.
  h.shared.state.marks.back().source = "x";
  h.shared.state.marks.back().duration = std::numeric_limits<double>::infinity();
  h.shared.state.marks.back().kbps = 128;
  // The byte 0xFF cannot occur in UTF-8 and would make `dump` throw; the snapshot replaces it with
  // U+FFFD, the three bytes compared below.
  h.shared.state.error = std::string("bad \xff byte");
  h.shared.meters->underruns = 3;
  h.played(0);
  // The ordered type keeps keys as they were inserted; plain `json` would sort them and hide a
  // wrong order.
  const auto j = nlohmann::ordered_json(h.snap());
  const auto text = j.dump();
  EXPECT_NE(text.find(R"("volume":0.3,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("balance":-0.1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("eq":{"on":true,"preamp":8.2,"bands":[1.1,0.0,)"), std::string::npos) << text;
  // JSON has no NaN or infinity, so both are written as null.
  EXPECT_NE(text.find(R"("seconds":null,"duration":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("kbps":128,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("underruns":3,)"), std::string::npos) << text;
  EXPECT_EQ(j["error"], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(j["queueVersion"], 1);
  // The keys in their order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "source", "title", "detail", "error", "notice", "id", "index",
                                            "count", "queueVersion", "shuffle", "repeat", "seconds", "duration",
                                            "live", "path", "stream", "kbps", "khz", "volume", "eq", "balance",
                                            "device", "underruns", "latencyMs"}));
}

TEST(Snapshot, RestoredQueueNamesTheRestoredEntry) {
  Rig rig;
  Song b = Song::file("/music/Bea - Two.ogg");
  b.duration = 61.5;
  rig.engine.send({audio::engine::Cmd::Restore{{Song::file("/music/one.mp3"), b}, 1}});
  // A fresh engine has queue version 0, so any other value means the restore has been carried out.
  ASSERT_TRUE(playback_rig::eventually([&] { return rig.snap().queue_version != 0; }));
  auto s = rig.snap();
  EXPECT_EQ(s.source, "Bea - Two");
  EXPECT_EQ(s.index, 1u);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.seconds, 0.0);
  EXPECT_EQ(s.duration, 61.5);
  EXPECT_EQ(s.path, "/music/Bea - Two.ogg");
  // Restoring selects the entry at index 1 without starting it.
  EXPECT_EQ(s.status, Status::Stopped);
}

TEST(Snapshot, PlayingFileNeverReportsMoreThanItsLength) {
  Rig rig;
  (*rig.files)["/music/short.wav"] = {9600, 0.25f, 0.1};  // 0.2 s of audio, tags say 0.1 s
  rig.engine.send({audio::engine::Cmd::Replace{{Song::file("/music/short.wav")}, 0}});
  double most = 0;
  bool played = false;
  // The snapshot is checked before each 10 ms buffer, so the position is seen all through the file
  // and past its tagged length.
  ASSERT_TRUE(rig.render_until([&] {
    auto s = rig.snap();
    if (s.status == Status::Playing) played = true;
    most = std::max(most, s.seconds);
    EXPECT_LE(s.seconds, 0.1);
    // The engine is also Stopped before the file starts, so Stopped counts as the end only once
    // Playing has been seen.
    return played && s.status == Status::Stopped;
  }));
  // The audio runs on to 0.2 s, so a highest value of exactly 0.1 shows that the cap was reached
  // and held.
  EXPECT_EQ(most, 0.1);
  EXPECT_EQ(rig.snap().seconds, 0.0);
}

TEST(Snapshot, ConnectingStationShowsItsNameAndAddressBeforeAnyAudio) {
  Rig rig;
  rig.engine.send({audio::engine::Cmd::Replace{{Song::radio(" Jazz FM ", "http://jazz.example/live")}, 0}});
  // The rig's station open blocks until the rig is destroyed, so the engine stays in Connecting
  // while the fields are checked.
  ASSERT_TRUE(playback_rig::eventually([&] { return rig.snap().stream.has_value(); }));  // the player's mark
  auto s = rig.snap();
  EXPECT_EQ(s.status, Status::Connecting);
  // The spaces around the station's name are trimmed.
  EXPECT_EQ(s.source, "Jazz FM");
  EXPECT_EQ(s.stream, "http://jazz.example/live");
  EXPECT_TRUE(s.live);
  EXPECT_EQ(s.path, std::nullopt);
  EXPECT_EQ(s.duration, std::nullopt);
  EXPECT_EQ(s.index, 0u);
}

}  // namespace
