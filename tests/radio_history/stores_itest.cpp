// The radio history, dead addresses and favourites against a real database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "library/db.h"
#include "radio/browser_api.h"
#include "radio/favorites.h"
#include "radio/heard.h"
#include "support/support.h"

using library::db::Db;
using radio::browser_api::Station;
namespace heard = radio::heard;
namespace favorites = radio::favorites;

namespace {

// Exercises the radio history, the dead-address list and the favourites through their public
// calls, then checks the stored rows with direct SQL. Every test gets a fresh fixture, so no rows
// carry over between tests. The directory is declared before the database because the database
// file lives inside it; destruction runs in reverse, so the database goes first.
struct Stores : testing::Test {
  testsupport::TempDir dir;
  Db db = Db::open(dir / "korv.db");

  // Reads the first column of the first row as an integer. The step check doesn't stop the test,
  // so the query must always yield a row, as an aggregate does.
  int64_t count(const std::string& sql) {
    auto stmt = db.connection().prepare(sql);
    EXPECT_TRUE(stmt.step());
    return stmt.get_int64(0);
  }
  // Keeps the order of the listing, so tests can compare both content and sorting in one go.
  std::vector<std::string> songs(bool saved_only = false) {
    std::vector<std::string> out;
    for (const auto& h : heard::heard(db, saved_only, heard::LIST_LIMIT)) out.push_back(h.song);
    return out;
  }
};

// With no resolved address given, url is the address that plays; otherwise url_resolved takes its
// place.
Station station(std::string uuid, std::string name, std::string url, std::string resolved = "") {
  Station s;
  s.stationuuid = std::move(uuid);
  s.name = std::move(name);
  s.url = std::move(url);
  s.url_resolved = std::move(resolved);
  s.bitrate = 128;
  return s;
}

// Turns a thrown std::exception into its message, so a test can compare the text. The fixed
// fallback string marks a call that returned normally.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

}  // namespace

TEST_F(Stores, LogHeardSkipsOnlyARepeatOfTheNewestEntry) {
  const int64_t a = heard::log_heard(db, "A", "One FM", "http://one/", 100);
  EXPECT_EQ(heard::log_heard(db, "A", "One FM", "http://one/", 101), a);  // the same song still playing
  const int64_t b = heard::log_heard(db, "B", "One FM", "http://one/", 102);
  // B came in between, so this A is no longer a repeat of the newest entry and gets a new row.
  const int64_t a2 = heard::log_heard(db, "A", "One FM", "http://one/", 103);
  const int64_t other = heard::log_heard(db, "A", "Two FM", "http://two/", 104);  // another stream
  EXPECT_LT(a, b);
  EXPECT_LT(b, a2);
  EXPECT_LT(a2, other);
  // A saved newest entry is still the newest: saving it again adds nothing.
  heard::save_heard(db, other, true);
  EXPECT_EQ(heard::log_heard(db, "A", "Two FM", "http://two/", 105), other);
  // Byte for byte: case and spacing differ from the newest entry.
  EXPECT_NE(heard::log_heard(db, "a", "Two FM", "http://two/", 106), other);

  auto all = heard::heard(db, false, heard::LIST_LIMIT);
  // Seven calls were made, but the two repeats returned an existing id, which leaves five rows.
  ASSERT_EQ(all.size(), 5u);
  // The time is still 104: the repeat at 105 did not refresh the entry.
  EXPECT_EQ(nlohmann::ordered_json(all[1]).dump(),
            R"({"id":)" + std::to_string(other) + R"(,"at":104,"song":"A","station":"Two FM","url":"http://two/","saved":true})");
  EXPECT_EQ(songs(), (std::vector<std::string>{"a", "A", "A", "B", "A"}));
}

TEST_F(Stores, ListingIsNewestFirstWithTiesByIdAndCapped) {
  const int64_t first = heard::log_heard(db, "Early", "S", "u", 50);
  heard::log_heard(db, "Tie 1", "S", "u", 200);
  heard::log_heard(db, "Tie 2", "S", "u", 200);
  // It gets the highest id but the lowest time, which shows that time decides the order and the id
  // only breaks ties.
  heard::log_heard(db, "Late logged, old time", "S", "u", 10);
  heard::save_heard(db, first, true);
  EXPECT_EQ(songs(), (std::vector<std::string>{"Tie 2", "Tie 1", "Early", "Late logged, old time"}));
  EXPECT_EQ(songs(true), std::vector<std::string>{"Early"});
  EXPECT_EQ(heard::heard(db, false, 2).size(), 2u);

  // Clearing drops the unsaved entries; Early survives because it was saved above.
  heard::clear_history(db);
  EXPECT_EQ(songs(), std::vector<std::string>{"Early"});
  heard::save_heard(db, first, false);
  heard::forget_heard(db, first);
  heard::forget_heard(db, 9999);  // no such row: no error
  // Saving an id that has no row must not create one, so the listing below stays empty.
  heard::save_heard(db, 9999, true);
  EXPECT_TRUE(songs().empty());
}

TEST_F(Stores, TrimDropsOnlyTheOldestUnsavedEntries) {
  // Rows are inserted directly, past the trimming in log_heard. Of 5010 rows, ids 1 to 10 are
  // saved, which leaves ids 11 to 5010: exactly 5000 unsaved.
  db.connection().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5010)"
      " INSERT INTO radio_heard (id, at, song, station, url, saved)"
      " SELECT i, i, 'song ' || i, 'S', 'u', i <= 10 FROM n;");
  ASSERT_EQ(count("SELECT count(*) FROM radio_heard WHERE saved = 0"), 5000);
  // This makes 5001 unsaved entries, so one has to go. The saved ids 1 to 10 are older still but
  // are passed over.
  heard::log_heard(db, "one more", "S", "u", 6000);
  EXPECT_EQ(count("SELECT count(*) FROM radio_heard WHERE saved = 0"), 5000);
  EXPECT_EQ(count("SELECT count(*) FROM radio_heard WHERE saved = 1"), 10);
  EXPECT_EQ(count("SELECT min(id) FROM radio_heard WHERE saved = 0"), 12);  // entry 11 went
  // 5010 rows are stored, yet the listing stops at its own limit.
  EXPECT_EQ(heard::heard(db, false, heard::LIST_LIMIT).size(), 2000u);
}

TEST_F(Stores, AnUnreadableHistoryRowFailsTheListing) {
  heard::log_heard(db, "fine", "S", "u", 1);
  // The song is stored as a blob instead of text, which the listing refuses to read.
  db.connection().exec("INSERT INTO radio_heard (at, song, station, url) VALUES (2, X'41', 'S', 'u')");
  // rfind from position 0 matches only at the start, so this is a prefix test. The good row does
  // not rescue the listing.
  EXPECT_EQ(failure([&] { heard::heard(db, false, 10); }).rfind("library database: ", 0), 0u);
}

TEST_F(Stores, DeadAddressesKeepTheirLastFailure) {
  heard::mark_dead(db, "http://a/", "timed out", 10);
  heard::mark_dead(db, "http://b/", "404", 11);
  // A second failure of the same address replaces the time and reason instead of adding a row.
  heard::mark_dead(db, "http://a/", "refused", 12);
  auto dead = heard::dead(db);
  // Sorted here so the test does not depend on the order in which the addresses come back.
  std::sort(dead.begin(), dead.end(), [](const auto& x, const auto& y) { return x.url < y.url; });
  ASSERT_EQ(dead.size(), 2u);
  EXPECT_EQ(nlohmann::ordered_json(dead[0]).dump(), R"({"url":"http://a/","failed_at":12,"reason":"refused"})");
  heard::forget_dead(db, "http://a/");
  ASSERT_EQ(heard::dead(db).size(), 1u);
  EXPECT_EQ(heard::dead(db)[0].url, "http://b/");
}

TEST_F(Stores, MoveStationRewritesEveryCopyPlayingTheOldAddress) {
  // This one plays the old address through its resolved address, the next one through its own url.
  favorites::set_favorite(db, station("fav", "Fav FM", "http://listed/", "http://old/"), true);
  favorites::set_favorite(db, station("copy", "Copy FM", "http://old/"), true);
  favorites::set_favorite(db, station("copy", "Copy FM", "http://old/"), false);  // the copy stays
  favorites::set_favorite(db, station("elsewhere", "Else FM", "http://else/"), true);

  // Counts the favourite and the copy that is no longer a favourite; the station at another
  // address is untouched.
  EXPECT_EQ(heard::move_station(db, "http://old/", "http://new/"), 2);
  auto favs = favorites::favorites(db);
  ASSERT_EQ(favs.size(), 2u);
  EXPECT_EQ(favs[0].name, "Else FM");
  EXPECT_EQ(favs[0].url_resolved, "");
  EXPECT_EQ(favs[1].url, "http://listed/");  // the record's own address stays as a backup
  EXPECT_EQ(favs[1].url_resolved, "http://new/");
  // The url column holds the address that plays, so both moved rows match even though their JSON
  // keeps different listed addresses.
  EXPECT_EQ(count("SELECT count(*) FROM stations WHERE url = 'http://new/'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM stations WHERE json LIKE '%\"url\":\"http://old/\",\"url_resolved\":\"http://new/\"%'"), 1);
  EXPECT_EQ(heard::move_station(db, "http://old/", "http://new/"), 0);
}

TEST_F(Stores, MoveStationFailsOnADamagedCopy) {
  favorites::set_favorite(db, station("bad", "Bad FM", "http://old/"), true);
  // Still valid JSON, but the name has the wrong type. The url column is unchanged, so the move
  // still finds this row and has to read its copy.
  db.connection().exec("UPDATE stations SET json = '{\"name\": 5}' WHERE uuid = 'bad'");
  const std::string error = failure([&] { heard::move_station(db, "http://old/", "http://new/"); });
  EXPECT_NE(error, "(no failure)");
  EXPECT_EQ(error.find("library database"), std::string::npos) << error;  // the reader's own message
  // The failed move leaves the row at its old address.
  EXPECT_EQ(count("SELECT count(*) FROM stations WHERE url = 'http://old/'"), 1);
}

TEST_F(Stores, FavouritingAgainKeepsTheFirstTimeAndRefreshesTheCopy) {
  favorites::set_favorite(db, station("u1", "  Zed Radio ", "http://z/"), true);
  EXPECT_GT(count("SELECT added_at FROM favorites WHERE station_uuid = 'u1'"), 1000000000);
  // Plants a value the clock would not give, so the check below can tell a kept time from a
  // rewritten one.
  db.connection().exec("UPDATE favorites SET added_at = 1");
  auto renamed = station("u1", "Alpha Radio", "http://z/", "http://z2/");
  favorites::set_favorite(db, renamed, true);
  EXPECT_EQ(count("SELECT added_at FROM favorites WHERE station_uuid = 'u1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM stations WHERE name = 'Alpha Radio' AND url = 'http://z2/'"), 1);
  EXPECT_EQ(favorites::favorites(db), std::vector<Station>{renamed});

  // The name is stored untrimmed and orders without ASCII case.
  favorites::set_favorite(db, station("u2", "beta", "http://b/"), true);
  favorites::set_favorite(db, station("u3", "  Gamma", "http://g/"), true);
  std::vector<std::string> names;
  for (const auto& s : favorites::favorites(db)) names.push_back(s.name);
  // The leading spaces sort before any letter; a trimmed Gamma would come last.
  EXPECT_EQ(names, (std::vector<std::string>{"  Gamma", "Alpha Radio", "beta"}));

  favorites::set_favorite(db, renamed, false);
  EXPECT_EQ(favorites::favorites(db).size(), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM stations WHERE uuid = 'u1'"), 1);
}

TEST_F(Stores, StationsSharingAnIdShareOneFavourite) {
  favorites::set_favorite(db, station("manual-heard", "First", "http://1/"), true);
  // The id is the key, so the second station overwrites the copy of the first.
  favorites::set_favorite(db, station("manual-heard", "Second", "http://2/"), true);
  auto favs = favorites::favorites(db);
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0].name, "Second");
}

TEST_F(Stores, DamagedCopiesAreLeftOutOfTheFavourites) {
  for (const char* id : {"a", "b", "c", "d"}) favorites::set_favorite(db, station(id, id, "http://x/"), true);
  // Three kinds of damage: text that does not parse, an object with a repeated key, and a value of
  // the wrong column type. Each is skipped on its own, so the intact station d is still listed.
  db.connection().exec(
      "UPDATE stations SET json = 'not json' WHERE uuid = 'a';"
      "UPDATE stations SET json = '{\"name\":\"b\",\"name\":\"again\"}' WHERE uuid = 'b';"
      "UPDATE stations SET json = X'7B7D' WHERE uuid = 'c';");  // a blob, not text
  auto favs = favorites::favorites(db);
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0].stationuuid, "d");
}

TEST_F(Stores, AFailedFavouriteInsertKeepsTheCopyOnly) {
  // The trigger blocks only the favourites table, so writing the station copy still succeeds.
  db.connection().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON favorites BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(failure([&] { favorites::set_favorite(db, station("u", "U", "http://u/"), true); }),
            "library database: refused");
  // The copy is written before the favourite and is not rolled back when the second insert fails.
  EXPECT_EQ(count("SELECT count(*) FROM stations WHERE uuid = 'u'"), 1);
  EXPECT_TRUE(favorites::favorites(db).empty());
}
