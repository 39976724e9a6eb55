#include "library/db.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

namespace library::db {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

// One batch per schema step; step n runs when the stored version is below n. Plain CREATE
// statements (no IF NOT EXISTS): a table that already exists means the file is not what
// its version says, and the step must fail rather than carry on over it.
constexpr const char* MIGRATIONS[] = {
    // 1: library folders and tracks
    "CREATE TABLE folders ("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE tracks ("
    " id INTEGER PRIMARY KEY,"
    " path TEXT NOT NULL UNIQUE,"
    " title TEXT NOT NULL,"
    " artist TEXT NOT NULL,"
    " album_artist TEXT NOT NULL,"
    " album TEXT NOT NULL,"
    " genre TEXT NOT NULL,"
    " track INTEGER,"
    " disc INTEGER,"
    " year INTEGER,"
    " duration REAL,"
    " art_hash TEXT,"
    " mtime INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " hidden INTEGER NOT NULL DEFAULT 0);",
    // 2: saved lists, the saved queue, found playlist files
    "CREATE TABLE playlists ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " kind TEXT NOT NULL);"
    "CREATE TABLE playlist_items ("
    " playlist_id INTEGER NOT NULL REFERENCES playlists (id) ON DELETE CASCADE,"
    " position INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " ref TEXT NOT NULL,"
    " title TEXT NOT NULL,"
    " artist TEXT NOT NULL,"
    " duration REAL,"
    " PRIMARY KEY (playlist_id, position)) WITHOUT ROWID;"
    "CREATE TABLE found_playlists (path TEXT PRIMARY KEY) WITHOUT ROWID;",
    // 3: favourite stations
    "CREATE TABLE stations ("
    " uuid TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " url TEXT NOT NULL,"
    " json TEXT NOT NULL);"
    "CREATE TABLE favorites ("
    " station_uuid TEXT PRIMARY KEY REFERENCES stations (uuid),"
    " added_at INTEGER NOT NULL);",
    // 4: EQ presets
    "CREATE TABLE eq_presets ("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " preamp REAL NOT NULL,"
    " bands TEXT NOT NULL);",
    // 5: radio history and dead stations
    "CREATE TABLE radio_heard ("
    " id INTEGER PRIMARY KEY,"
    " at INTEGER NOT NULL,"
    " song TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " url TEXT NOT NULL,"
    " saved INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX radio_heard_at ON radio_heard (at);"
    "CREATE TABLE dead_stations ("
    " url TEXT PRIMARY KEY,"
    " failed_at INTEGER NOT NULL,"
    " reason TEXT NOT NULL);",
};
static_assert(std::size(MIGRATIONS) == SCHEMA_VERSION);

// The switch to the write-ahead log needs the file to itself; another connection holding
// it busy is waited out by retrying every 10 ms for up to 5 s (one last try at 5 s).
void use_wal(Connection& conn) {
  using clock = std::chrono::steady_clock;
  const auto first = clock::now();
  for (;;) {
    try {
      conn.exec("PRAGMA journal_mode = WAL");
      return;
    } catch (const Error& e) {
      if (!e.busy() || clock::now() - first > std::chrono::seconds(5)) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

const char* migration_step(int n) {
  if (n < 1 || n > SCHEMA_VERSION) return nullptr;
  return MIGRATIONS[n - 1];
}

Db Db::open(const std::filesystem::path& path) {
  Db db(Connection::open(path.string(), Connection::Mode::ReadWriteCreate));
  db.conn_.busy_timeout(BUSY_TIMEOUT_MS);
  // A library from a newer version is refused before anything is changed, the journal
  // mode included (the check runs again inside the set-up transaction below).
  db.refuse_newer();
  use_wal(db.conn_);
  db.conn_.exec("PRAGMA foreign_keys = ON");
  db.conn_.exec("PRAGMA synchronous = NORMAL");
  // Everything below runs in one write transaction, which also makes a second opener wait
  // (up to the busy time-out) until this one has committed.
  Transaction tx(db.conn_);
  db.setup();
  tx.commit();
  return db;
}

Db Db::open_read_only(const std::filesystem::path& path) {
  Db db(Connection::open(path.string(), Connection::Mode::ReadOnly));
  db.conn_.busy_timeout(BUSY_TIMEOUT_MS);
  return db;
}

uint64_t Db::refuse_newer() {
  int64_t stored = 0;
  {
    auto stmt = conn_.prepare("PRAGMA user_version");
    if (stmt.step()) stored = stmt.int64(0);
  }
  // Compared as unsigned: a negative version is as foreign as one above ours.
  const auto version = static_cast<uint64_t>(stored);
  if (version > static_cast<uint64_t>(SCHEMA_VERSION)) {
    throw Error("this library was made by a newer Vantu Radio");
  }
  return version;
}

void Db::setup() {
  const uint64_t version = refuse_newer();
  if (version == static_cast<uint64_t>(SCHEMA_VERSION)) return;
  for (uint64_t step = version + 1; step <= static_cast<uint64_t>(SCHEMA_VERSION); ++step) {
    conn_.exec(MIGRATIONS[step - 1]);
  }
  conn_.exec(("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str());
}

template <class J>
static void write_list(J& j, const List& l) {
  j = J{{"id", l.id}, {"name", l.name}, {"count", l.count}};
}
void to_json(nlohmann::ordered_json& j, const List& l) { write_list(j, l); }
void to_json(nlohmann::json& j, const List& l) { write_list(j, l); }

}  // namespace library::db
