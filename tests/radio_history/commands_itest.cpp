// The radio history, dead-address and favourite commands through the dispatcher, on a
// real library.
#include <gtest/gtest.h>

#include "audio/snapshot.h"
#include "radio/heard.h"
#include "rig.h"

using history_rig::Rig;
using history_rig::station;
using nlohmann::json;

namespace {

// An engine handle whose heard mark the test sets by hand (no control thread).
struct Playing {
  // `SetUp` registers this same shared engine with the app, so a mark set through `hear` is what
  // the commands find.
  std::shared_ptr<audio::engine::Engine> engine = std::make_shared<audio::engine::Engine>();
  // Replaces the whole list of marks, so the last call alone decides what is heard. Status and
  // marks change under one hold of the lock, so a reader taking that lock can't see one without
  // the other.
  void hear(std::string title, std::optional<std::string> stream = "http://one.example/live", bool live = true) {
    audio::engine::Mark m;
    m.id = 1;
    m.source = "One FM";
    m.title = std::move(title);
    m.stream = std::move(stream);
    m.live = live;
    std::lock_guard hold(engine->shared()->state_lock);
    engine->shared()->state.status = audio::engine::Status::Playing;
    engine->shared()->state.marks = {m};
  }
};

// googletest builds a new fixture for each test, so each starts with an empty history and with
// event counts at zero.
struct HistoryCommands : testing::Test {
  Rig rig;
  Playing playing;
  void SetUp() override { rig.app->manage(playing.engine); }
};

TEST_F(HistoryCommands, SaveThisSongMarksTheNewestEntryOrAddsASavedOne) {
  struct Case {
    std::string title;
    std::optional<std::string> stream;
    bool live;
  };
  // Each case lacks one thing a save needs: a title that isn't blank (a no-break space counts as
  // blank), a stream address, or a live mark.
  for (const Case& c : {Case{" \t\u00a0", "http://one.example/live", true}, Case{"Song", std::nullopt, true},
                        Case{"Song", "http://one.example/live", false}}) {
    playing.hear(c.title, c.stream, c.live);
    EXPECT_EQ(rig.fails("radio_save_song"), "No song name from the station right now.") << c.title;
  }
  EXPECT_EQ(rig.events("radio-heard"), 0u);
  EXPECT_EQ(rig.count("SELECT count(*) FROM radio_heard"), 0);

  // The song the events thread just logged is marked saved, not added again.
  rig.lib->radio([](auto& db) { radio::heard::log_heard(db, "Ann - One", "One FM", "http://one.example/live", 5); });
  // The blanks are trimmed before the title is compared with the newest entry; otherwise this
  // would add a second row.
  playing.hear("  Ann - One ");
  EXPECT_EQ(rig.ok("radio_save_song"), "Ann - One");
  // `log_heard` was called directly on the library and emits nothing, so the one event comes from
  // the command.
  EXPECT_EQ(rig.events("radio-heard"), 1u);
  // `saved` false asks for the whole history, not for the unsaved entries: the row that comes back
  // is a saved one.
  json all = rig.ok("radio_heard", {{"saved", false}});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["saved"], true);
  EXPECT_EQ(all[0]["station"], "One FM");

  // Once another song is newest, saving the first again adds a saved entry.
  rig.lib->radio([](auto& db) { radio::heard::log_heard(db, "Bob - Two", "One FM", "http://one.example/live", 6); });
  // The engine still plays Ann, but Bob is now the newest entry, so a row is inserted. The three
  // rows are Ann saved, Bob, and Ann saved again.
  EXPECT_EQ(rig.ok("radio_save_song"), "Ann - One");
  all = rig.ok("radio_heard", {{"saved", true}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["song"], "Ann - One");
  EXPECT_EQ(all[1]["song"], "Ann - One");
  EXPECT_EQ(rig.count("SELECT count(*) FROM radio_heard"), 3);
}

TEST_F(HistoryCommands, SaveThisSongIsAllOrNothing) {
  // The trigger refuses updates but not inserts, so the song is logged first and the step that
  // marks it saved then fails. The empty table below shows that both steps share one transaction.
  rig.sql("CREATE TRIGGER refuse BEFORE UPDATE ON radio_heard BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  playing.hear("Ann - One");
  EXPECT_EQ(rig.fails("radio_save_song"), "library database: disk says no");
  EXPECT_EQ(rig.count("SELECT count(*) FROM radio_heard"), 0);  // the logged entry went back too
  EXPECT_EQ(rig.events("radio-heard"), 0u);
}

TEST_F(HistoryCommands, EditsEmitOnlyWhenTheyWorked) {
  const auto ids = rig.lib->radio([](auto& db) {
    return std::vector<int64_t>{radio::heard::log_heard(db, "A", "S", "u", 1), radio::heard::log_heard(db, "B", "S", "u", 2),
                                radio::heard::log_heard(db, "C", "S", "u", 3)};
  });
  EXPECT_TRUE(rig.ok("radio_heard_save", {{"id", ids[0]}, {"on", true}}).is_null());
  EXPECT_TRUE(rig.ok("radio_heard_forget", {{"id", ids[1]}}).is_null());
  // An id that doesn't exist is no error and still emits, which makes this the third event.
  EXPECT_TRUE(rig.ok("radio_heard_forget", {{"id", 12345}}).is_null());
  EXPECT_EQ(rig.events("radio-heard"), 3u);
  json all = rig.ok("radio_heard", {{"saved", false}});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["song"], "C");
  EXPECT_EQ(all[1]["song"], "A");
  // Clearing keeps the saved entries: C goes, and A stays because it was saved above.
  EXPECT_TRUE(rig.ok("radio_history_clear").is_null());
  EXPECT_EQ(rig.events("radio-heard"), 4u);
  all = rig.ok("radio_heard", {{"saved", false}});
  ASSERT_EQ(all.size(), 1u);
  // A plain `json` value dumps its keys in alphabetical order, so this can't show the order in
  // which they are sent; the `wire` text below does.
  EXPECT_EQ(all[0].dump(), R"({"at":1,"id":)" + std::to_string(ids[0]) + R"(,"saved":true,"song":"A","station":"S","url":"u"})");
  // The page gets the keys in the record's order.
  EXPECT_EQ(rig.app->call(rig.table, "radio_heard", {{"saved", true}}).wire,
            R"([{"id":)" + std::to_string(ids[0]) + R"(,"at":1,"song":"A","station":"S","url":"u","saved":true}])");

  EXPECT_NE(rig.fails("radio_heard", json::object()).find("`saved`"), std::string::npos);
  // The text "1" is not converted to a number, and the message names the argument at fault.
  EXPECT_NE(rig.fails("radio_heard_save", {{"id", "1"}, {"on", true}}).find("`id`"), std::string::npos);

  // With both tables gone each command has to report the database's own message, and the event
  // count must stay at 4.
  rig.sql("DROP TABLE radio_heard; DROP TABLE dead_stations;");
  const std::string gone = "library database: no such table: radio_heard";
  EXPECT_EQ(rig.fails("radio_heard_save", {{"id", ids[0]}, {"on", false}}), gone);
  EXPECT_EQ(rig.fails("radio_heard_forget", {{"id", ids[0]}}), gone);
  EXPECT_EQ(rig.fails("radio_history_clear"), gone);
  playing.hear("New");
  EXPECT_EQ(rig.fails("radio_save_song"), gone);
  EXPECT_EQ(rig.fails("radio_heard", {{"saved", false}}), gone);
  EXPECT_EQ(rig.fails("radio_dead"), "library database: no such table: dead_stations");
  EXPECT_EQ(rig.events("radio-heard"), 4u);
}

TEST_F(HistoryCommands, DeadAddressesAreListedInTheirOrder) {
  rig.lib->radio([](auto& db) { radio::heard::mark_dead(db, "http://gone/", "404", 7); });
  EXPECT_EQ(rig.app->call(rig.table, "radio_dead").wire, R"([{"url":"http://gone/","failed_at":7,"reason":"404"}])");
}

TEST_F(HistoryCommands, FavouritesGoThroughTheListEditsAndSurviveADamagedCopy) {
  // The counter is compared with its starting value, so the test doesn't depend on what start-up
  // did to it. Each favourite edit that succeeds raises it by one.
  const auto lists0 = rig.lib->status().lists;
  const auto zed = station("u-zed", "Zed", "http://zed/");
  const auto amy = station("u-amy", "amy", "http://amy/", "http://amy/hi");
  EXPECT_TRUE(rig.ok("radio_favorite", {{"station", zed}, {"on", true}}).is_null());
  EXPECT_TRUE(rig.ok("radio_favorite", {{"station", amy}, {"on", true}}).is_null());
  EXPECT_EQ(rig.lib->status().lists, lists0 + 2);
  // The library's events may arrive later than the command's answer, so the app is pumped until
  // both are in.
  ASSERT_TRUE(rig.app->pump_until([&] { return rig.events("library") >= 2; }));
  json favs = rig.ok("radio_favorites");
  ASSERT_EQ(favs.size(), 2u);
  EXPECT_EQ(favs[0], json(amy));
  EXPECT_EQ(favs[1], json(zed));

  // A copy that no longer reads is left out; the others are still listed.
  rig.sql("UPDATE stations SET json = '{\"stationuuid\":7}' WHERE uuid = 'u-amy'");
  favs = rig.ok("radio_favorites");
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0]["name"], "Zed");

  EXPECT_TRUE(rig.ok("radio_favorite", {{"station", zed}, {"on", false}}).is_null());
  // Two additions and one removal make 3; the damage done through plain SQL isn't counted.
  EXPECT_EQ(rig.lib->status().lists, lists0 + 3);
  EXPECT_TRUE(rig.ok("radio_favorites").empty());
  // Removing a favourite leaves its station row in place, and the unreadable row is kept too, so
  // both remain although the list is empty.
  EXPECT_EQ(rig.count("SELECT count(*) FROM stations"), 2);

  // A record that is not a station is the bridge's argument error; nothing is stored.
  json bad = json(zed);
  bad["bitrate"] = "fast";
  const std::string error = rig.fails("radio_favorite", {{"station", bad}, {"on", true}});
  // `rfind` with position 0 tests for a prefix; the reader's own detail follows it and is left
  // open here.
  EXPECT_EQ(error.rfind("invalid args `station` for command `radio_favorite`: ", 0), 0u) << error;
  rig.sql("CREATE TRIGGER refuse BEFORE INSERT ON favorites BEGIN SELECT RAISE(ABORT, 'full'); END;");
  EXPECT_EQ(rig.fails("radio_favorite", {{"station", zed}, {"on", true}}), "library database: full");
  // Neither the refused argument nor the aborted insert moves the counter.
  EXPECT_EQ(rig.lib->status().lists, lists0 + 3);
  EXPECT_TRUE(rig.ok("radio_favorites").empty());
}

}  // namespace
