// The database connection, its schema and migrations, against real files.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <set>
#include <string>

#include "library/db.h"
#include "support/support.h"

using library::db::Connection;
using library::db::Db;
using library::db::Error;
using testsupport::TempDir;

namespace {

// Opens the file without Db, so no migration runs and a test can prepare or inspect it as it
// stands. The timeout makes it wait up to 5 seconds for a lock.
Connection raw(const std::filesystem::path& path) {
  auto c = Connection::open(path.string(), Connection::Mode::ReadWriteCreate);
  c.busy_timeout(5000);
  return c;
}

// Gives the first column of the first row. The query must return a row, as a missing one is only
// recorded as a failure before the read goes on.
int64_t scalar(Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.step()) << sql;
  return s.int64(0);
}

// Names of tables and indexes together. The LIKE filter drops SQLite's internal ones, such as the
// automatic indexes behind UNIQUE columns.
std::set<std::string> objects(Connection& c) {
  std::set<std::string> out;
  auto s = c.prepare("SELECT name FROM sqlite_schema WHERE type IN ('table', 'index')"
                     " AND name NOT LIKE 'sqlite_%'");
  while (s.step()) out.insert(s.bytes(0));
  return out;
}

// What a file at version 5 holds, no more and no less: the tests compare whole sets, so a new
// migration step that adds a table or index has to be entered here.
const std::set<std::string> ALL = {"folders",  "tracks",    "playlists",  "playlist_items",
                                   "found_playlists", "stations", "favorites", "eq_presets",
                                   "radio_heard", "radio_heard_at", "dead_stations"};

// A file at schema version v, made with the program's own first v steps.
void make_at_version(const std::filesystem::path& path, int v) {
  auto c = raw(path);
  // The steps count from 1 and build on each other, so they run in order.
  for (int step = 1; step <= v; ++step) c.exec(library::db::migration_step(step));
  c.exec(("PRAGMA user_version = " + std::to_string(v)).c_str());
}

// Only the library's own Error is caught; any other exception escapes and fails the test. The
// fixed text makes a missing error show up in the comparison.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(Db, FreshFileGetsWholeSchema) {
  TempDir dir;
  auto path = dir / "korv.db";
  {
    Db db = Db::open(path);
    // Both settings belong to a connection and are not stored in the file, so they have to be read
    // through the Db's own one.
    EXPECT_EQ(scalar(db.connection(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(db.connection(), "PRAGMA synchronous"), 1);  // NORMAL
  }
  // The version, the schema and WAL mode are stored in the file, so a plain connection opened
  // after the Db has closed must see them.
  auto c = raw(path);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
  EXPECT_EQ(objects(c), ALL);
  auto mode = c.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.bytes(0), "wal");
}

// Starts from each version in turn, 5 included, where opening has nothing left to migrate. Rows go
// only into tables that exist by then: playlists from version 2, stations and favorites from
// version 3.
TEST(Db, OlderVersionsMigrateKeepingRows) {
  for (int v = 1; v <= 5; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    TempDir dir;
    auto path = dir / "korv.db";
    make_at_version(path, v);
    {
      auto c = raw(path);
      c.exec("INSERT INTO folders (path) VALUES ('/Music');"
             "INSERT INTO tracks (path, title, artist, album_artist, album, genre, mtime, size)"
             " VALUES ('/Music/a.mp3', 'A', '', '', '', '', 1, 2);");
      if (v >= 2) c.exec("INSERT INTO playlists (name, kind) VALUES ('Mine', 'saved')");
      if (v >= 3) {
        // The station goes in before the favorite that names it by the same key, 'u1'.
        c.exec("INSERT INTO stations VALUES ('u1', 'Jazz', 'http://x', '{}');"
               "INSERT INTO favorites VALUES ('u1', 7);");
      }
    }
    { Db db = Db::open(path); }
    auto c = raw(path);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 5);
    EXPECT_EQ(objects(c), ALL);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM folders"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM tracks"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM playlists"), v >= 2 ? 1 : 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM favorites"), v >= 3 ? 1 : 0);
  }
}

// Version 5 is the newest known, so 6 is refused, and a negative version is treated the same way.
// The check has to come before anything is written.
TEST(Db, NewerVersionIsRefusedAndLeftAlone) {
  for (int v : {6, -1}) {
    SCOPED_TRACE(v);
    TempDir dir;
    auto path = dir / "korv.db";
    {
      auto c = raw(path);
      c.exec("CREATE TABLE future (x); INSERT INTO future VALUES (42);");
      c.exec(("PRAGMA user_version = " + std::to_string(v)).c_str());
    }
    EXPECT_EQ(error_of([&] { Db::open(path); }), "this library was made by a newer Vantu Radio");
    auto c = raw(path);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), v);
    EXPECT_EQ(objects(c), std::set<std::string>{"future"});
    EXPECT_EQ(scalar(c, "SELECT x FROM future"), 42);
    // Not even the journal mode changed: the file stays readable by the version that made it.
    auto mode = c.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.get_text(0), "delete");
  }
}

// Opening at version 3 runs steps 4 and 5 in one transaction. Step 5 meets the table planted here
// and fails, which must undo step 4 as well.
TEST(Db, FailingStepLeavesOldVersion) {
  TempDir dir;
  auto path = dir / "korv.db";
  make_at_version(path, 3);
  {
    // Step 5's table exists already although the version says 3.
    auto c = raw(path);
    c.exec("CREATE TABLE dead_stations (url TEXT)");
  }
  EXPECT_EQ(error_of([&] { Db::open(path); }),
            "library database: table dead_stations already exists");
  auto c = raw(path);
  // The version number is rolled back with the tables; if it had moved on, the next open would
  // skip steps that never took effect.
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), 3);
  auto tables = objects(c);
  EXPECT_FALSE(tables.count("eq_presets"));  // step 4 ran in the rolled-back transaction
  EXPECT_FALSE(tables.count("radio_heard"));
  EXPECT_TRUE(tables.count("favorites"));
}

TEST(Db, DeletingListCascadesToItems) {
  TempDir dir;
  Db db = Db::open(dir / "korv.db");
  auto& c = db.connection();
  // The list has a fixed id so that the item can refer to it, and it must exist first or the
  // foreign key refuses the item.
  c.exec("INSERT INTO playlists (id, name, kind) VALUES (1, 'a', 'saved');"
         "INSERT INTO playlist_items VALUES (1, 0, 'url', 'http://x', 't', '', NULL);");
  db.delete_list(1);
  EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM playlist_items"), 0);
}

TEST(Db, OpenErrorsKeepSqliteText) {
  TempDir dir;
  // A read-only open never creates the file.
  EXPECT_EQ(error_of([&] { Db::open_read_only(dir / "korv.db"); }),
            "library database: unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "korv.db"));

  // A data folder that is a regular file (ENOTDIR below it).
  testsupport::write_file(dir / "data", "x");
  EXPECT_EQ(error_of([&] { Db::open(dir / "data" / "korv.db"); }),
            "library database: unable to open database file");

  // A file that is not a database fails at the journal step and is not changed.
  const std::string junk(4096, 'j');
  testsupport::write_file(dir / "junk.db", junk);
  EXPECT_EQ(error_of([&] { Db::open(dir / "junk.db"); }), "library database: file is not a database");
  // Opening must not overwrite a foreign file, so all 4096 bytes are compared.
  EXPECT_EQ(testsupport::read_file(dir / "junk.db"), junk);
}

// The file is first made by a normal open, as a read-only one does not create it. Reading then
// works, and the write fails with SQLite's own error.
TEST(Db, ReadOnlyConnectionCannotWrite) {
  TempDir dir;
  { Db db = Db::open(dir / "korv.db"); }
  Db ro = Db::open_read_only(dir / "korv.db");
  EXPECT_EQ(ro.folders().size(), 0u);
  EXPECT_EQ(error_of([&] { ro.create_list("x"); }),
            "library database: attempt to write a readonly database");
}

TEST(Db, OpenWaitsForWriterThenFails) {
  TempDir dir;
  auto path = dir / "korv.db";
  { Db db = Db::open(path); }
  auto holder = raw(path);
  // This takes the write lock at once, before any change is made. WAL mode lets readers pass but
  // still allows a single writer, so the open below has to wait.
  holder.exec("BEGIN IMMEDIATE");
  const auto start = std::chrono::steady_clock::now();
  auto err = error_of([&] { Db::open(path); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err, "library database: database is locked");
  // The lower bound proves that open kept waiting for the lock instead of failing at once; the
  // upper one only catches a hang.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
  EXPECT_LT(waited, std::chrono::seconds(60));
  holder.exec("ROLLBACK");
  EXPECT_NO_THROW(Db::open(path));
}

// The guard from write() opens a transaction on the Db's connection, so statements sent straight
// to that connection belong to it. Leaving the scope without commit() drops them.
TEST(Db, WriteGuardRollsBackUnlessCommitted) {
  TempDir dir;
  Db db = Db::open(dir / "korv.db");
  {
    auto tx = db.write();
    db.connection().exec("INSERT INTO folders (path) VALUES ('/a')");
  }
  EXPECT_TRUE(db.folders().empty());
  {
    auto tx = db.write();
    db.connection().exec("INSERT INTO folders (path) VALUES ('/b')");
    tx.commit();
  }
  EXPECT_EQ(db.folders(), std::vector<std::string>{"/b"});
}
