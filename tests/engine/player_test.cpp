// The player: the queue played onward into one ring, failures, and the station logic.
#include <gtest/gtest.h>

#include "rig.h"

using namespace rig;
using audio::engine::find_heard;
using audio::engine::Queue;
using audio::engine::RadioReport;
using playlist::model::Repeat;

namespace {

// Frames of `out` (stereo) whose left sample is about `value` x gain.
size_t count_level(const std::vector<float>& out, size_t from, size_t to, float level) {
  size_t n = 0;
  for (size_t f = from; f < to && 2 * f < out.size(); ++f) {
    if (std::fabs(out[2 * f] - level) < 1e-4f) ++n;
  }
  return n;
}

std::vector<RadioReport> reports(Rig& r) {
  std::lock_guard<std::mutex> hold(r.engine.shared()->reports_lock);
  return r.engine.shared()->reports;
}

}  // namespace

TEST(Player, ThreeFilesGaplessInOneRingWithTheHeardEntrySwitchingAtTheBoundary) {
  Rig r;
  const size_t n1 = 9600, n2 = 4800, n3 = 7200;
  r.add_file("/m/a.mp3", file_of(n1, 0.2f));
  r.add_file("/m/b.mp3", file_of(n2, 0.4f));
  r.add_file("/m/c.mp3", file_of(n3, 0.6f));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}), 0}});
  // Everything is in the ring before the output reads any of it.
  ASSERT_TRUE(eventually([&] { return r.script->done("/m/c.mp3") && r.status() == Status::Playing; }));
  auto st = r.state();
  ASSERT_EQ(st.marks.size(), 3u);
  EXPECT_EQ(st.marks[0].frame, 0u);
  EXPECT_EQ(st.marks[1].frame, n1);
  EXPECT_EQ(st.marks[2].frame, n1 + n2);
  EXPECT_EQ(st.upcoming.size(), 3u);
  auto ids = r.ids();

  // The heard entry switches exactly at the first frame of each file.
  EXPECT_EQ(find_heard(st, n1 - 1, 48000).id, ids[0]);
  EXPECT_EQ(find_heard(st, n1, 48000).id, ids[1]);
  EXPECT_DOUBLE_EQ(find_heard(st, n1 + 480, 48000).seconds, 0.01);
  EXPECT_EQ(find_heard(st, n1 + n2, 48000).id, ids[2]);

  // One buffer takes the silent ring's place by the new ring at its first frame; the output
  // then plays the three files back to back (after the fade-in, at 0.49 x the level).
  std::vector<float> out;
  while (r.engine.shared()->meters->frames.load() < n1 + n2 + n3) {
    auto b = r.render(480);
    out.insert(out.end(), b.begin(), b.end());
    ASSERT_LT(out.size(), 2 * 200000u);
  }
  EXPECT_EQ(r.engine.shared()->meters->underruns.load(), 0u);
  EXPECT_EQ(count_level(out, 4000, n1, 0.2f * 0.49f), n1 - 4000);
  EXPECT_EQ(count_level(out, n1, n1 + n2, 0.4f * 0.49f), n2);
  EXPECT_EQ(count_level(out, n1 + n2, n1 + n2 + n3, 0.6f * 0.49f), n3);
  // Once the ring is empty, the player ends: stopped, no error.
  r.render_until([&] { return r.status() == Status::Stopped; });
  EXPECT_EQ(r.state().error, "");
}

TEST(Player, ShortFileIsHandedOverAtTheEndAndAppendedEntriesFollowWithoutGap) {
  Rig r;
  r.add_file("/m/short.mp3", file_of(2400, 0.2f));  // 0.05 s: below the hand-over threshold
  r.add_file("/m/next.mp3", file_of(4800, 0.4f));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/short.mp3"}), 0}});
  ASSERT_TRUE(eventually([&] { return r.status() == Status::Playing; }));
  // Appended while the ring still holds the short file: it plays into the same ring.
  r.engine.edit([](Queue& q, uint64_t) { q.insert({Song::file("/m/next.mp3")}, std::nullopt, 0); });
  ASSERT_TRUE(eventually([&] { return r.script->done("/m/next.mp3"); }));
  EXPECT_EQ(r.state().marks.back().frame, 2400u);
  std::vector<float> out;
  while (r.engine.shared()->meters->frames.load() < 7200) {
    auto b = r.render(480);
    out.insert(out.end(), b.begin(), b.end());
  }
  EXPECT_EQ(count_level(out, 2400, 7200, 0.4f * 0.49f), 4800u);
}

TEST(Player, RepeatOneTriesABadFileOnceAndRepeatsAGoodOne) {
  {
    Rig r;
    FileScript bad;
    bad.open_error = "unrecognised audio format: junk";
    r.add_file("/m/bad.mp3", bad);
    r.engine.edit([](Queue& q, uint64_t) { q.repeat = Repeat::One; });
    r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/bad.mp3"}), 0}});
    ASSERT_TRUE(r.wait_status(Status::Error));
    EXPECT_EQ(r.state().error, "bad.mp3: unrecognised audio format: junk");
    EXPECT_EQ(r.script->opens("/m/bad.mp3"), 1);
  }
  {
    Rig r;
    r.add_file("/m/good.mp3", file_of(2400));
    r.engine.edit([](Queue& q, uint64_t) { q.repeat = Repeat::One; });
    r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/good.mp3"}), 0}});
    r.render_until([&] { return r.script->opens("/m/good.mp3") >= 4; });
    EXPECT_NE(r.status(), Status::Stopped);
  }
}

TEST(Player, AQueueThatFailsThroughoutEndsAfterOneTryEach) {
  Rig r;
  FileScript bad;
  bad.open_error = "cannot decode this audio: x";
  r.add_file("/m/a.mp3", bad);
  r.add_file("/m/gone.mp3", bad);
  r.add_file("/m/c.mp3", bad);
  r.engine.edit([](Queue& q, uint64_t) { q.repeat = Repeat::All; });
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3", "/m/gone.mp3", "/m/c.mp3"}), 0}});
  ASSERT_TRUE(r.wait_status(Status::Error));
  EXPECT_EQ(r.state().error, "c.mp3: cannot decode this audio: x");
  for (auto p : {"/m/a.mp3", "/m/gone.mp3", "/m/c.mp3"}) EXPECT_EQ(r.script->opens(p), 1) << p;
  // Only the file that is not there any more is marked missing (once: one version step).
  auto rows = r.engine.queue([](const Queue& q) { return q.rows(); });
  EXPECT_FALSE(rows[0].missing);
  EXPECT_TRUE(rows[1].missing);
  EXPECT_FALSE(rows[2].missing);
}

TEST(Player, FileThatOpensButGivesNoAudioFails) {
  Rig r;
  r.add_file("/m/empty.mp3", file_of(0));
  r.add_file("/m/b.mp3", file_of(4800, 0.4f));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/empty.mp3", "/m/b.mp3"}), 0}});
  // The next entry plays; the failure stays visible until then.
  r.render_until([&] { return r.script->opens("/m/b.mp3") == 1 && r.status() == Status::Stopped; });
  Rig alone;
  alone.add_file("/m/empty.mp3", file_of(0));
  alone.engine.edit([](Queue& q, uint64_t) { q.repeat = Repeat::One; });
  alone.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/empty.mp3"}), 0}});
  ASSERT_TRUE(alone.wait_status(Status::Error));
  EXPECT_EQ(alone.state().error, "empty.mp3: no audio in this file");
  EXPECT_EQ(alone.script->opens("/m/empty.mp3"), 1);
}

TEST(Player, DecodedRateChangeGetsANewResampler) {
  Rig r;
  FileScript f = file_of(48000, 0.2f, 48000);
  f.rate_after_half = 24000;
  r.add_file("/m/a.mp3", f);
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  ASSERT_TRUE(eventually([&] { return r.script->done("/m/a.mp3"); }));
  // 24,000 frames at 48 kHz, then 24,000 at 24 kHz (doubled to 48,000): 72,000 frames.
  std::vector<float> out;
  r.render_until([&] { return r.status() == Status::Stopped; }, 4800);
  EXPECT_NEAR(double(r.engine.shared()->meters->frames.load()), 72000.0, 200.0);
}

TEST(Player, StationTriesItsBackupsThenReportsItDead) {
  Rig r;
  r.add_station("http://a0/", {refused("connection refused")});
  r.add_station("http://user:secret@b/", {refused("timed out")});
  r.add_station("http://c/", {refused("no route to host")});
  r.engine.add_backups("http://a0/", {"http://user:secret@b/", "http://c/"}, true);
  r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
  ASSERT_TRUE(r.wait_status(Status::Error));
  auto opens = r.script->stations_opened();
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[0].address, "http://a0/");
  EXPECT_EQ(opens[1].address, "http://user:secret@b/");
  EXPECT_EQ(opens[2].address, "http://c/");
  EXPECT_EQ(r.state().error, "Radio X: no route to host");
  EXPECT_EQ(reports(r), (std::vector<RadioReport>{{"http://a0/", "no route to host", std::nullopt}}));
  EXPECT_EQ(r.engine.take_reports().size(), 1u);
  EXPECT_TRUE(r.engine.take_reports().empty());
}

TEST(Player, WorkingBackupIsReportedAsReplacement) {
  Rig r;
  r.add_station("http://a0/", {audio_then_end(0)});  // answers, sends nothing
  r.add_station("http://b/", {long_station()});
  r.engine.add_backups("http://a0/", {"http://b/"}, false);
  r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
  ASSERT_TRUE(eventually([&] { return !reports(r).empty(); }));
  EXPECT_EQ(reports(r)[0], (RadioReport{"http://a0/", "", std::string("http://b/")}));
  auto st = r.state();
  ASSERT_FALSE(st.marks.empty());
  EXPECT_EQ(st.marks.back().stream, "http://b/");
  EXPECT_TRUE(st.marks.back().live);
  EXPECT_EQ(st.marks.back().source, "Radio X");
}

TEST(Player, StationWaitsUpToEightSecondsForTheLookup) {
  {
    Rig r;
    r.add_station("http://a0/", {refused()});
    r.engine.add_backups("http://a0/", {}, false);  // the lookup is still running
    r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
    ASSERT_TRUE(r.wait_status(Status::Error));
    const int64_t waited = r.script->now_ms.load() - r.script->stations_opened()[0].at_ms;
    EXPECT_EQ(waited, 8000);
    EXPECT_EQ(r.state().error, "Radio X: connection refused");
    EXPECT_EQ(reports(r).size(), 1u);
  }
  {
    // An address that arrives during the wait is tried.
    Rig r;
    r.add_station("http://a0/", {refused()});
    r.add_station("http://late/", {long_station()});
    r.engine.add_backups("http://a0/", {}, false);
    r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
    ASSERT_TRUE(eventually([&] { return r.script->now_ms.load() >= 500; }));
    r.engine.add_backups("http://a0/", {"http://late/"}, true);
    ASSERT_TRUE(eventually([&] { return r.script->stations_opened().size() == 2; }));
    EXPECT_EQ(r.script->stations_opened()[1].address, "http://late/");
  }
  {
    // With no lookup at all the station is given up at once.
    Rig r;
    r.add_station("http://a0/", {refused()});
    r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
    ASSERT_TRUE(r.wait_status(Status::Error));
    EXPECT_EQ(r.script->now_ms.load(), 0);
  }
}

TEST(Player, ReconnectsAfterOneTwoAndFourSecondsCountingAgainAfterAudio) {
  Rig r;
  r.add_station("http://a0/", {
                                  audio_then_end(4800),                     // plays, then drops
                                  refused("connection reset"),              // +1 s
                                  audio_then_end(4800, "the station stopped sending"),  // +2 s
                                  refused("connection reset"),              // +1 s (counted anew)
                                  refused("connection reset"),              // +2 s
                                  refused("timed out"),                     // +4 s
                              });
  r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
  // The audio it gave drains from the ring before the player ends.
  r.render_until([&] { return r.status() == Status::Error; });
  auto opens = r.script->stations_opened();
  ASSERT_EQ(opens.size(), 6u);
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < opens.size(); ++i) gaps.push_back(opens[i].at_ms - opens[i - 1].at_ms);
  EXPECT_EQ(gaps, (std::vector<int64_t>{1000, 2000, 1000, 2000, 4000}));
  EXPECT_EQ(r.state().error, "Radio X: timed out");
  // Both attempts that gave audio reported the address as working; giving up reports nothing.
  EXPECT_EQ(reports(r), (std::vector<RadioReport>{{"http://a0/", "", std::string("http://a0/")},
                                                  {"http://a0/", "", std::string("http://a0/")}}));
}

TEST(Player, StreamTitlesAreKeptAcrossReconnects) {
  Rig r;
  Attempt first = audio_then_end(4800);
  first.titles = {"Radio X", "Artist - Song"};  // the station's own name is not a title
  Attempt second = long_station();
  second.open_error.reset();
  r.add_station("http://a0/", {first, second});
  r.engine.send(Cmd{Cmd::Replace{{Song::radio("Radio X", "http://a0/")}, 0}});
  ASSERT_TRUE(eventually([&] { return r.script->stations_opened().size() == 2; }));
  ASSERT_TRUE(eventually([&] {
    auto st = r.state();
    return st.notice.empty() && !st.marks.empty() && st.marks.back().frame == 4800 &&
           r.script->stations_opened().size() == 2;
  }));
  auto st = r.state();
  EXPECT_EQ(st.marks.back().title, "Artist - Song");
}
