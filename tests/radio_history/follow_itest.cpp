// The events thread's part of the radio history: players' reports into dead and moved
// addresses, live stream titles into the history. Hand-made snapshots and reports on a
// real library, then the whole path from a loopback station through a real engine.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "audio/decoder.h"
#include "audio/snapshot.h"
#include "commands/events.h"
#include "engine/rig.h"
#include "radio/favorites.h"
#include "radio/heard.h"
#include "radio/icy.h"
#include "radio/station_lab.h"
#include "radio/stream.h"
#include "rig.h"

using audio::engine::RadioReport;
using audio::engine::Snapshot;
using audio::engine::Status;
using history_rig::Rig;
using history_rig::station;

namespace {

Snapshot live(std::string title, std::string stream = "http://one/", Status status = Status::Playing) {
  Snapshot s;
  s.status = status;
  s.source = "One FM";
  s.title = std::move(title);
  s.stream = std::move(stream);
  s.live = true;
  return s;
}

struct Follow {
  Rig& rig;
  audio::engine::Engine engine;  // a handle whose reports the test adds
  commands::HeardMemory memory;

  void report(RadioReport r) {
    std::lock_guard hold(engine.shared()->reports_lock);
    engine.shared()->reports.push_back(std::move(r));
  }
  size_t waiting() {
    std::lock_guard hold(engine.shared()->reports_lock);
    return engine.shared()->reports.size();
  }
  void round(const Snapshot& s = Snapshot{}) { commands::follow_radio(*rig.app, engine, s, memory); }
  std::vector<std::string> songs() {
    std::vector<std::string> out;
    for (const auto& h : rig.lib->radio([](auto& db) { return radio::heard::heard(db, false, 100); }))
      out.push_back(h.song + " @ " + h.url);
    return out;
  }
  std::map<std::string, std::string> dead() {
    std::map<std::string, std::string> out;
    for (const auto& d : rig.lib->radio([](auto& db) { return radio::heard::dead(db); })) out[d.url] = d.reason;
    return out;
  }
};

TEST(FollowRadio, WaitsForTheLibraryWithTheReportsInTheEngine) {
  Rig rig(false);
  Follow f{rig, {}, {}};
  f.report({"http://a/", "refused", std::nullopt});
  f.round(live("Song"));
  EXPECT_EQ(f.waiting(), 1u);
  EXPECT_EQ(rig.events("radio-dead") + rig.events("radio-heard"), 0u);

  rig.app->manage(rig.lib);
  f.round(live("Song"));
  EXPECT_EQ(f.waiting(), 0u);
  EXPECT_EQ(f.dead(), (std::map<std::string, std::string>{{"http://a/", "refused"}}));
  EXPECT_EQ(f.songs(), std::vector<std::string>{"Song @ http://one/"});
  EXPECT_EQ(rig.events("radio-dead"), 1u);
  EXPECT_EQ(rig.events("radio-heard"), 1u);
}

TEST(FollowRadio, LogsEachNewLiveTitleOnce) {
  Rig rig;
  Follow f{rig, {}, {}};
  Snapshot file;
  file.status = Status::Playing;
  file.title = "Tagged";
  file.path = "/music/a.mp3";
  Snapshot not_live = live("Not live");
  not_live.live = false;
  for (const Snapshot& s : {live("Waiting", "http://one/", Status::Connecting), live("Held", "http://one/", Status::Paused),
                            file, not_live, live(" \u2003 ")}) {
    f.round(s);
  }
  EXPECT_TRUE(f.songs().empty());
  EXPECT_EQ(rig.events("radio-heard"), 0u);
  EXPECT_EQ(rig.events("radio-dead"), 0u);  // no reports: no "radio-dead" either

  for (const char* t : {"A", " A ", "B", "B", "A"}) f.round(live(t));
  f.round(live("A", "http://two/"));
  EXPECT_EQ(f.songs(), (std::vector<std::string>{"A @ http://two/", "A @ http://one/", "B @ http://one/", "A @ http://one/"}));
  EXPECT_EQ(rig.events("radio-heard"), 4u);

  // A restart forgets the pair, and the newest stored entry is not doubled.
  commands::HeardMemory fresh;
  commands::follow_radio(*rig.app, f.engine, live("A", "http://two/"), fresh);
  EXPECT_EQ(f.songs().size(), 4u);
}

TEST(FollowRadio, AFailedWriteIsDroppedAndNotRetried) {
  Rig rig;
  Follow f{rig, {}, {}};
  rig.sql("CREATE TRIGGER refuse BEFORE INSERT ON radio_heard BEGIN SELECT RAISE(ABORT, 'no'); END;");
  f.round(live("A"));
  rig.sql("DROP TRIGGER refuse");
  f.round(live("A"));
  EXPECT_TRUE(f.songs().empty());
  EXPECT_EQ(rig.events("radio-heard"), 0u);
  f.round(live("B"));
  EXPECT_EQ(f.songs(), std::vector<std::string>{"B @ http://one/"});
}

TEST(FollowRadio, DeadThenWorkingAndMovedAddresses) {
  Rig rig;
  Follow f{rig, {}, {}};
  f.report({"http://a/", "timed out", std::nullopt});
  f.report({"http://b/", "404", std::nullopt});
  f.round();
  EXPECT_EQ(f.dead(), (std::map<std::string, std::string>{{"http://a/", "timed out"}, {"http://b/", "404"}}));
  EXPECT_EQ(rig.events("radio-dead"), 1u);

  // A works again; then backup B works for a favourite playing C.
  rig.lib->edit_lists([](auto& db) {
    radio::favorites::set_favorite(db, station("fav", "Fav", "http://listed/", "http://c/"), true);
  });
  f.report({"http://a/", "", "http://a/"});
  f.round();
  EXPECT_EQ(f.dead(), (std::map<std::string, std::string>{{"http://b/", "404"}}));
  EXPECT_EQ(rig.events("radio-dead"), 2u);
  f.report({"http://c/", "", "http://b/"});
  f.round();
  EXPECT_EQ(f.dead(), (std::map<std::string, std::string>{{"http://c/", "didn't work; another address did"}}));
  auto favs = rig.lib->favorites();
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0].url, "http://listed/");
  EXPECT_EQ(favs[0].url_resolved, "http://b/");
  EXPECT_EQ(rig.count("SELECT count(*) FROM stations WHERE url = 'http://b/'"), 1);
  EXPECT_EQ(rig.events("radio-dead"), 3u);
}

TEST(FollowRadio, AFailureDropsTheRestOfTheBatchAndStillTellsTheWindows) {
  Rig rig;
  Follow f{rig, {}, {}};
  rig.lib->edit_lists([](auto& db) { radio::favorites::set_favorite(db, station("bad", "Bad", "http://a/"), true); });
  rig.sql("UPDATE stations SET json = 'broken' WHERE uuid = 'bad'");
  f.report({"http://z/", "refused", std::nullopt});
  f.report({"http://a/", "", "http://b/"});
  f.report({"http://y/", "refused", std::nullopt});
  f.round(live("Song"));
  EXPECT_EQ(f.dead(), (std::map<std::string, std::string>{{"http://a/", "didn't work; another address did"},
                                                          {"http://z/", "refused"}}));
  EXPECT_EQ(f.waiting(), 0u);
  EXPECT_EQ(rig.events("radio-dead"), 1u);
  EXPECT_EQ(f.songs(), std::vector<std::string>{"Song @ http://one/"});  // the title is logged all the same
}

TEST(FollowRadio, ATitleWaitsForAnotherConnectionsWriteLock) {
  Rig rig;
  Follow f{rig, {}, {}};
  f.round(live("Before"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((rig.dir / "data" / "korv.db").c_str(), &other), SQLITE_OK);
  // The library's own worker may be writing at this moment: wait for it like any client.
  sqlite3_busy_timeout(other, 30000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  f.round(live("During"));  // waits for the lock, well inside the busy time-out
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(f.songs(), (std::vector<std::string>{"During @ http://one/", "Before @ http://one/"}));
  EXPECT_EQ(rig.events("radio-heard"), 2u);
}

// The program's station path into a manual output, the events thread's rounds on a library.
TEST(FollowRadio, ALabStationsTitlesAndItsBackupReachTheHistory) {
  station_lab::Lab lab;
  Rig rig;
  auto backend = std::make_shared<audio::output::ManualBackend>();
  backend->set_device({"manual", "Manual Output", 48000, 2});
  auto script = std::make_shared<rig::Script>();
  audio::engine::Options options = script->options(backend);
  options.open_station = [](const std::string& address, std::function<void(const std::string&)> on_title) {
    auto opened = radio::stream::open(address, std::move(on_title));
    return audio::decoder::open_stream(std::move(opened.reader), opened.content_type);
  };
  options.useful_title = [](const std::string& title, const std::string& name) { return radio::useful_title(title, name); };
  options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(20))); };
  auto [producer, tap] = audio::ring::make<float>(96000);
  auto engine = audio::engine::Engine::start(std::move(producer), options);

  // The favourite's address is dead; the backup plays and changes its title.
  const std::string dead = lab.url("/status?code=404");
  // Eight titles in turn, so a title logged late is told from one that came again.
  std::string titles;
  for (int i = 1; i <= 8; ++i) titles += (i > 1 ? "|" : "") + ("Lab Artist - Song " + std::to_string(i));
  const std::string backup = lab.url("/icy?metaint=4000&titles=" + titles);
  rig.lib->edit_lists([&](auto& db) { radio::favorites::set_favorite(db, station("lab", "Lab FM", dead), true); });
  engine.add_backups(dead, {backup}, true);
  engine.send(rig::Cmd{rig::Cmd::Replace{{rig::Song::radio("Lab FM", dead)}, 0}});

  commands::EventsRound round(*rig.app, engine);
  auto pump_until_heard = [&](size_t n) {
    return rig::eventually([&] {
      backend->render(4800);
      while (tap.pop()) {
      }
      round.run();
      return rig.events("radio-heard") >= n;
    }, std::chrono::seconds(60));
  };
  ASSERT_TRUE(pump_until_heard(1));
  const std::string first = rig.ok("radio_heard", {{"saved", false}})[0]["song"];

  // Another connection holds the write lock when the next title comes, and for a second
  // after (well inside the busy time-out): the title is logged once the lock is released.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((rig.dir / "data" / "korv.db").c_str(), &other), SQLITE_OK);
  // The library's own worker may be writing at this moment: wait for it like any client.
  sqlite3_busy_timeout(other, 30000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::atomic<bool> changed_while_held{false};
  std::string during;  // written by the holder before it releases the lock
  std::thread holder([&] {
    changed_while_held = rig::eventually([&] {
      during = engine.snapshot().title;
      return !during.empty() && during != first;
    }, std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const bool second = pump_until_heard(2);
  holder.join();
  sqlite3_close(other);
  ASSERT_TRUE(changed_while_held);
  ASSERT_TRUE(second);
  const auto all = rig.ok("radio_heard", {{"saved", false}});
  ASSERT_GE(all.size(), 2u);
  // The title that came while the lock was held is in the history (the station may have
  // moved on to another title since, which is then the newest entry).
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& h) { return h["song"] == during; })) << all.dump();
  // The station's titles alternate; whichever came first, each change is one entry.
  EXPECT_NE(all[0]["song"], all[1]["song"]);
  for (const auto& h : all) EXPECT_EQ(h["song"].get<std::string>().rfind("Lab Artist - Song ", 0), 0u) << h;
  EXPECT_EQ(all[0]["station"], "Lab FM");
  EXPECT_EQ(all[0]["url"], backup);

  EXPECT_GE(rig.events("radio-dead"), 1u);
  const auto gone = rig.ok("radio_dead");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0]["url"], dead);
  EXPECT_EQ(gone[0]["reason"], "didn't work; another address did");
  const auto favs = rig.ok("radio_favorites");
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0]["url_resolved"], backup);
  engine.close();
}

}  // namespace
