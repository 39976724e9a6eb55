// The control thread's messages, over the manual output and scripted sources.
#include <gtest/gtest.h>

#include "audio/snapshot.h"
#include "rig.h"

using namespace rig;
using audio::engine::Queue;
using playlist::model::Repeat;

TEST(Control, OpensTheOutputAndNamesTheDevice) {
  Rig r(44100);
  ASSERT_TRUE(eventually([&] { return !r.state().device.empty(); }));
  EXPECT_EQ(r.state().device, "Manual Output (44100 Hz)");
  EXPECT_EQ(r.engine.shared()->rate.load(), 44100u);
  EXPECT_EQ(r.status(), Status::Stopped);
  // The volume starts at 0.7, its square in the meters.
  EXPECT_FLOAT_EQ(r.state().volume, 0.7f);
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->gain.load(), 0.49f);
}

TEST(Control, RestoreSelectsWithoutPlayingAndOnlyBeforeAnyEdit) {
  {
    Rig r;
    r.engine.send(Cmd{Cmd::Restore{Rig::files({"/m/a.mp3", "/m/b.mp3"}), 1}});
    ASSERT_TRUE(eventually([&] { return r.ids().size() == 2; }));
    auto ids = r.ids();
    EXPECT_EQ(r.state().current, ids[1]);
    EXPECT_EQ(r.status(), Status::Stopped);
    EXPECT_EQ(r.script->opens("/m/b.mp3"), 0);
    // A second restore comes after a change: ignored.
    r.engine.send(Cmd{Cmd::Restore{Rig::files({"/m/c.mp3"}), 0}});
    r.engine.edit([](Queue&, uint64_t) {});
    r.engine.close();
    EXPECT_EQ(r.ids(), ids);
  }
  {
    Rig r;
    r.engine.send(Cmd{Cmd::Restore{Rig::files({"/m/a.mp3", "/m/b.mp3"}), 7}});
    r.engine.close();
    EXPECT_EQ(r.state().current, r.ids()[0]);  // past the end: the first entry
  }
  {
    Rig r;
    r.engine.edit([](Queue& q, uint64_t) { q.insert({Song::file("/m/x.mp3")}, std::nullopt, 0); });
    r.engine.send(Cmd{Cmd::Restore{Rig::files({"/m/a.mp3", "/m/b.mp3"}), 0}});
    r.engine.close();
    ASSERT_EQ(r.ids().size(), 1u);  // the edit changed the queue first
  }
}

TEST(Control, VolumeBalanceAndEqualizerAreClamped) {
  Rig r;
  struct Case {
    float in, volume, gain;
  } volumes[] = {{1.5f, 1, 1}, {0.5f, 0.5f, 0.25f}, {-2, 0, 0}, {INFINITY, 1, 1}, {-INFINITY, 0, 0}};
  for (auto c : volumes) {
    r.engine.set_volume(c.in);
    EXPECT_FLOAT_EQ(r.state().volume, c.volume) << c.in;
    EXPECT_FLOAT_EQ(r.engine.shared()->meters->gain.load(), c.gain) << c.in;
  }
  r.engine.set_volume(0.5f);
  r.engine.set_volume(NAN);  // refused: nothing changes
  EXPECT_FLOAT_EQ(r.state().volume, 0.5f);
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->gain.load(), 0.25f);

  r.engine.set_balance(-3);
  EXPECT_FLOAT_EQ(r.state().balance, -1);
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->balance.load(), -1);
  r.engine.set_balance(NAN);
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->balance.load(), -1);

  audio::eq::Settings s;
  s.on = true;
  s.preamp = 20;
  s.bands[0] = NAN;
  s.bands[3] = -5;
  r.engine.set_eq(s);
  EXPECT_TRUE(r.engine.shared()->meters->eq_on.load());
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->preamp.load(), 12);
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->bands[0].load(), 0);
  EXPECT_FLOAT_EQ(r.engine.shared()->meters->bands[3].load(), -5);
  EXPECT_FLOAT_EQ(r.state().eq.preamp, 12);
}

TEST(Control, BackupsMergeWithoutDuplicates) {
  Rig r;
  r.engine.add_backups("a", {"a", "b", "b", "c"}, false);
  r.engine.add_backups("a", {"c", "d"}, true);
  r.engine.add_backups("a", {}, false);  // done never goes back
  std::lock_guard<std::mutex> hold(r.engine.shared()->backups_lock);
  const auto& b = r.engine.shared()->backups.at("a");
  EXPECT_EQ(b.addresses, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_TRUE(b.done);
}

TEST(Control, SeekIsClampedAndIgnoredOnStations) {
  Rig r;
  FileScript f;
  f.frames = 48000 * 3;
  f.duration = 200;
  r.add_file("/m/a.mp3", f);
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  r.engine.send(Cmd{Cmd::Seek{-5}});
  // The restarted entry's mark (with the duration the tags gave) is there again.
  ASSERT_TRUE(eventually([&] {
    auto st = r.state();
    return r.script->opens("/m/a.mp3") == 2 && !st.marks.empty() && st.marks[0].duration;
  }));
  EXPECT_EQ(r.state().seconds, 0);
  r.engine.send(Cmd{Cmd::Seek{10000}});
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(r.script->lock);
    return r.script->seeks.size() == 1;  // a start at 0 s does not seek
  }));
  {
    std::lock_guard<std::mutex> hold(r.script->lock);
    EXPECT_EQ(r.script->seeks[0].second, 199.5);
  }
  EXPECT_EQ(r.script->opens("/m/a.mp3"), 3);

  // On a station, seeking does nothing.
  r.add_station("http://s/1", {long_station()});
  r.engine.send(Cmd{Cmd::Replace{{Song::radio("One", "http://s/1")}, 0}});
  ASSERT_TRUE(eventually([&] { return r.script->stations_opened().size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    auto st = r.state();
    return !st.marks.empty() && st.marks.back().frame == 0 && st.marks.back().khz > 0;
  }));
  const uint64_t gen = r.generation();
  r.engine.send(Cmd{Cmd::Seek{30}});
  r.engine.close();
  EXPECT_EQ(r.generation(), gen + 1);  // only the close moved it
}

TEST(Control, PauseSilencesAStationAndPlayReconnects) {
  Rig r;
  r.add_station("http://s/1", {long_station()});
  r.engine.send(Cmd{Cmd::Replace{{Song::radio("One", "http://s/1")}, 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  const uint64_t gen = r.generation();
  r.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(eventually([&] { return r.generation() == gen + 1; }));  // silenced at once
  EXPECT_EQ(r.status(), Status::Paused);
  EXPECT_EQ(r.script->stations_opened().size(), 1u);
  r.engine.send(Cmd{Cmd::Play{}});
  ASSERT_TRUE(eventually([&] { return r.script->stations_opened().size() == 2; }));
  r.render_until([&] { return r.status() == Status::Playing; });
}

TEST(Control, PauseKeepsAFilePlayerAndResumes) {
  Rig r;
  FileScript f;
  f.frames = 48000 * 2;
  r.add_file("/m/a.mp3", f);
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  r.render(4800);
  const uint64_t gen = r.generation();
  r.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(r.wait_status(Status::Paused));
  // Fades out and stops reading: the position stops.
  r.render(4800);
  const uint64_t frames = r.engine.shared()->meters->frames.load();
  auto quiet = r.render(4800);
  EXPECT_EQ(r.engine.shared()->meters->frames.load(), frames);
  for (float v : quiet) ASSERT_EQ(v, 0.0f);
  r.engine.send(Cmd{Cmd::Play{}});
  ASSERT_TRUE(r.wait_status(Status::Playing));
  r.render_until([&] { return r.engine.shared()->meters->frames.load() > frames; });
  EXPECT_EQ(r.generation(), gen);  // the same player went on
  EXPECT_EQ(r.script->opens("/m/a.mp3"), 1);
}

// A stream stopped on the device is handed nothing for stops and silences, however many
// come (nothing drains its hand-offs meanwhile): the next song starts it and is heard.
TEST(Control, AStoppedStreamTakesTheNextSongAfterManyStops) {
  Rig r;
  r.add_file("/m/a.mp3", file_of(48000 * 2, 0.4f));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  r.engine.send(Cmd{Cmd::Stop{}});
  r.render_until([&] { return !r.backend->running(); });
  const int stops = r.backend->stops();
  for (size_t i = 0; i < 2 * audio::output::HANDOFF_CAPACITY; ++i) r.engine.send(Cmd{Cmd::Stop{}});
  ASSERT_TRUE(r.wait_status(Status::Stopped));
  r.engine.send(Cmd{Cmd::Play{}});
  ASSERT_TRUE(eventually([&] { return r.backend->running(); }));
  auto out = r.render_until([&] { return r.engine.shared()->meters->frames.load() > 4800; });
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.1f);
  EXPECT_EQ(r.backend->stops(), stops);
}

TEST(Control, StaleReadyAndEndedChangeNothing) {
  Rig r;
  FileScript f;
  f.frames = 48000 * 4;
  r.add_file("/m/a.mp3", f);
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  const uint64_t gen = r.generation();
  auto [p, c] = audio::ring::make<float>(8);
  r.engine.send(Cmd{Cmd::Ready{gen - 1, std::move(c)}});
  r.engine.send(Cmd{Cmd::Ended{gen - 1, std::string("old failure")}});
  r.engine.send(Cmd{Cmd::Pause{}});  // a marker: when it is applied the two were handled
  ASSERT_TRUE(r.wait_status(Status::Paused));
  EXPECT_EQ(r.generation(), gen);
  EXPECT_EQ(r.state().error, "");
  // The current generation's Ended does count.
  r.engine.send(Cmd{Cmd::Ended{gen, std::string("boom")}});
  ASSERT_TRUE(r.wait_status(Status::Error));
  EXPECT_EQ(r.state().error, "boom");
}

TEST(Control, PlayAfterStopRestartsTheHeardEntryOrTheFirst) {
  Rig r;
  for (auto p : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}) r.add_file(p, file_of(48000 * 4));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}), 1}});
  r.render_until([&] { return r.status() == Status::Playing; });
  auto ids = r.ids();
  r.engine.send(Cmd{Cmd::Play{}});  // already playing: nothing
  r.engine.send(Cmd{Cmd::Stop{}});
  ASSERT_TRUE(r.wait_status(Status::Stopped));
  EXPECT_EQ(r.state().current, ids[1]);
  r.engine.send(Cmd{Cmd::Play{}});
  r.render_until([&] { return r.status() == Status::Playing; });
  EXPECT_EQ(r.script->opens("/m/b.mp3"), 2);
  EXPECT_EQ(r.state().seconds, 0);

  // Removing the heard entry while stopped moves `current` to the first entry.
  r.engine.send(Cmd{Cmd::Stop{}});
  const uint64_t b = ids[1];
  r.engine.edit([b](Queue& q, uint64_t heard) {
    EXPECT_EQ(heard, b);
    q.remove({b});
  });
  ASSERT_TRUE(eventually([&] { return r.state().current == ids[0]; }));
  EXPECT_EQ(r.state().seconds, 0);
  r.engine.send(Cmd{Cmd::Play{}});
  r.render_until([&] { return r.status() == Status::Playing; });
  EXPECT_EQ(r.script->opens("/m/a.mp3"), 1);

  // An empty queue plays nothing.
  r.engine.send(Cmd{Cmd::Stop{}});
  r.engine.edit([](Queue& q, uint64_t) { q.crop({}); });
  r.engine.send(Cmd{Cmd::Play{}});
  r.engine.close();
  EXPECT_EQ(r.status(), Status::Stopped);
}

TEST(Control, EditsRestartOnlyWhenTheEntriesQueuedAheadNoLongerFollow) {
  Rig r;
  // Short files: the player queues several of them ahead into its ring.
  for (auto p : {"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}) r.add_file(p, file_of(4800));
  r.add_file("/m/d.mp3", file_of(48000));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}), 0}});
  ASSERT_TRUE(eventually([&] { return r.state().upcoming.size() == 3; }));
  r.render_until([&] { return r.status() == Status::Playing; }, 64);
  auto ids = r.ids();
  const uint64_t gen = r.generation();

  // Appending after the last queued entry changes nothing already queued.
  r.engine.edit([](Queue& q, uint64_t) { q.insert({Song::file("/m/d.mp3")}, std::nullopt, 0); });
  r.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(r.wait_status(Status::Paused));
  EXPECT_EQ(r.generation(), gen);

  // Moving the entry queued right after the heard one to the end restarts the heard entry
  // where it is, with the same status.
  const uint64_t b = ids[1];
  r.engine.edit([b](Queue& q, uint64_t) { q.move_to({b}, q.entries.size()); });
  ASSERT_TRUE(eventually([&] { return r.generation() == gen + 1; }));
  EXPECT_EQ(r.state().current, ids[0]);
  EXPECT_TRUE(r.engine.shared()->meters->paused.load());
  r.render_until([&] { return r.status() == Status::Paused; }, 64);
  ASSERT_TRUE(eventually([&] { return r.state().upcoming.size() >= 2; }));
  EXPECT_EQ(r.state().upcoming[1], ids[2]);  // c now follows a
}

TEST(Control, OutputThatCannotOpenLeavesQueueWorkingAndIsTriedAgain) {
  Rig r(48000, 2, /*device=*/false);
  ASSERT_TRUE(eventually([&] { return r.status() == Status::Error; }));
  EXPECT_EQ(r.state().error, "Could not open the sound output: no sound output device");
  r.add_file("/m/a.mp3", file_of(48000));
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  ASSERT_TRUE(eventually([&] { return r.ids().size() == 1; }));  // the queue was replaced
  EXPECT_EQ(r.status(), Status::Error);
  EXPECT_EQ(r.script->opens("/m/a.mp3"), 0);  // nothing started
  // A sound server that turns up later is used by the next start.
  r.backend->set_device({"manual", "Late Output", 44100, 2});
  r.engine.send(Cmd{Cmd::Play{}});
  r.render_until([&] { return r.status() == Status::Playing; });
  EXPECT_EQ(r.state().device, "Late Output (44100 Hz)");
  EXPECT_EQ(r.engine.shared()->rate.load(), 44100u);
}

TEST(Control, LostDeviceIsReopenedOncePerLoss) {
  Rig r;
  FileScript f;
  f.frames = 48000 * 4;
  r.add_file("/m/a.mp3", f);
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  const uint64_t gen = r.generation();
  ASSERT_EQ(r.backend->builds(), 1);

  // Same rate: the stream is rebuilt and the same player goes on.
  r.backend->fail(audio::output::ErrorKind::DeviceGone, "device no longer available");
  ASSERT_TRUE(eventually([&] { return r.backend->builds() == 2; }));
  r.render(4800);
  EXPECT_EQ(r.generation(), gen);
  EXPECT_TRUE(eventually([&] { return r.backend->live_streams() == 1; }));

  // Other errors are only written.
  r.backend->fail(audio::output::ErrorKind::Other, "a hiccup");
  // No device for now: the reopen fails, and further losses send nothing more.
  r.backend->set_unavailable("no sound output device");
  r.backend->fail(audio::output::ErrorKind::ConfigInvalid, "configuration invalid");
  r.backend->fail(audio::output::ErrorKind::DeviceGone, "device no longer available");
  r.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(r.wait_status(Status::Paused));
  EXPECT_EQ(r.backend->builds(), 2);

  // The next start reopens first; at a new rate the player runs at that rate.
  r.backend->set_device({"manual", "Other Output", 44100, 1});
  r.engine.send(Cmd{Cmd::Jump{r.ids()[0]}});
  r.render_until([&] { return r.status() == Status::Playing; });
  EXPECT_EQ(r.backend->builds(), 3);
  EXPECT_EQ(r.state().device, "Other Output (44100 Hz)");
  EXPECT_EQ(r.backend->running_device()->channels, 1u);

  // A reopen at a new rate restarts what plays, at the heard position.
  r.render_until([&] { return r.engine.shared()->meters->frames.load() > 22050; });
  const uint64_t before = r.generation();
  r.backend->set_device({"manual", "Third Output", 48000, 2});
  r.backend->fail(audio::output::ErrorKind::DeviceGone, "device no longer available");
  ASSERT_TRUE(eventually([&] { return r.backend->builds() == 4; }));
  r.render_until([&] {
    return r.generation() > before && r.status() == Status::Playing && r.state().seconds > 0.5;
  });
  EXPECT_EQ(r.engine.shared()->rate.load(), 48000u);
}

// The label comes from the tags: "Artist - Title", or the title alone without an artist.
TEST(Control, TheLabelIsArtistAndTitleFromTheTags) {
  FileScript tagged;
  tagged.artist = "Nina";
  tagged.title = "Song";
  FileScript untitled;
  untitled.title = "Only a Title";
  for (auto [f, label] : {std::pair{tagged, "Nina - Song"}, std::pair{untitled, "Only a Title"}}) {
    Rig r;
    r.add_file("/m/a.mp3", f);
    r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
    ASSERT_TRUE(eventually([&] { return r.status() == Status::Playing && !r.state().marks.empty(); }))
        << r.describe();
    EXPECT_EQ(r.state().marks[0].source, label);
    EXPECT_EQ(r.engine.snapshot().source, label);
  }
}

// While a seek restarts the file, the display keeps the entry's texts and shows the new
// position, not 0 and not a blank label.
TEST(Control, ASeekKeepsTheDisplayAtTheNewPosition) {
  Rig r;
  FileScript f;
  f.frames = 48000 * 60;
  f.duration = 200;
  f.artist = "Nina";
  f.title = "Song";
  r.add_file("/m/a.mp3", f);
  r.engine.send(Cmd{Cmd::Replace{Rig::files({"/m/a.mp3"}), 0}});
  r.render_until([&] { return r.status() == Status::Playing; });
  r.script->hold_opens = true;  // the restarted player waits in its open
  r.engine.send(Cmd{Cmd::Seek{42}});
  ASSERT_TRUE(eventually([&] { return r.script->opens("/m/a.mp3") == 2; }));
  auto during = r.engine.snapshot();
  EXPECT_EQ(during.status, Status::Connecting);
  EXPECT_EQ(during.source, "Nina - Song");
  EXPECT_EQ(during.seconds, 42);
  EXPECT_EQ(during.duration, std::optional<double>(200));
  r.script->hold_opens = false;
  r.render_until([&] { return r.status() == Status::Playing; });
  EXPECT_NEAR(r.engine.snapshot().seconds, 42, 0.5);
}
