/*
 * Keeps the history of heard songs and the list of failed addresses, and moves stored stations to
 * a new address. Each function runs its own statements on the caller's database and opens no
 * transaction, so a call with several writes can stop between them. Saved history entries are
 * exempt from trimming and clearing; only deleting by id removes them.
 */
#include "radio/heard.h"

#include "radio/browser_api.h"

namespace radio::heard {

using library::db::Db;
using library::db::Error;
using library::db::Statement;

namespace {

// A template because both JSON types need the same keys: ordered_json keeps the order of the
// assignments here, while plain json sorts its keys.
template <class J>
void write_heard(J& j, const Heard& h) {
  j = J::object();
  j["id"] = h.id;
  j["at"] = h.at;
  j["song"] = h.song;
  j["station"] = h.station;
  j["url"] = h.url;
  j["saved"] = h.saved;
}

template <class J>
void write_dead(J& j, const Dead& d) {
  j = J::object();
  j["url"] = d.url;
  j["failed_at"] = d.failed_at;
  j["reason"] = d.reason;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Heard& h) { write_heard(j, h); }
void to_json(nlohmann::json& j, const Heard& h) { write_heard(j, h); }
void to_json(nlohmann::ordered_json& j, const Dead& d) { write_dead(j, d); }
void to_json(nlohmann::json& j, const Dead& d) { write_dead(j, d); }

int64_t log_heard(Db& db, std::string_view song, std::string_view station, std::string_view url, int64_t at) {
  auto& conn = db.connection();
  // A look-up that fails or finds nothing counts as no match.
  try {
    auto newest = conn.cached("SELECT id, song, url FROM radio_heard ORDER BY id DESC LIMIT 1");
    // Only the newest entry is compared, so a song repeated in a row is logged once, but A, B, A
    // gives three entries. The station name plays no part. The type checks keep a non-text value
    // from matching.
    if (newest.step() && newest.type(1) == Statement::Type::Text && newest.type(2) == Statement::Type::Text &&
        newest.bytes(1) == song && newest.bytes(2) == url) {
      return newest.get_int64(0);
    }
  } catch (const Error&) {
  }
  auto insert = conn.cached("INSERT INTO radio_heard (at, song, station, url) VALUES (?, ?, ?, ?)");
  insert.bind(1, at).bind(2, song).bind(3, station).bind(4, url).run();
  const int64_t id = conn.last_insert_rowid();
  // OFFSET 5000 skips the 5000 newest unsaved entries and picks the id of the next one; it and all
  // older unsaved entries go. With 5000 or fewer the subquery yields NULL, the comparison is not
  // true and nothing is deleted. Saved entries are not counted.
  auto trim = conn.cached(
      "DELETE FROM radio_heard WHERE saved = 0 AND id <= "
      "(SELECT id FROM radio_heard WHERE saved = 0 ORDER BY id DESC LIMIT 1 OFFSET ?)");
  trim.bind(1, KEEP_UNSAVED).run();
  return id;
}

std::vector<Heard> heard(Db& db, bool saved_only, int64_t limit) {
  // The one variable part of the statement is this fixed filter.
  auto stmt = db.connection().cached(
      saved_only ? "SELECT id, at, song, station, url, saved FROM radio_heard WHERE saved = 1 "
                   "ORDER BY at DESC, id DESC LIMIT ?"
                 : "SELECT id, at, song, station, url, saved FROM radio_heard "
                   "ORDER BY at DESC, id DESC LIMIT ?");
  // SQLite reads a negative LIMIT as no limit, and 0 gives an empty list.
  stmt.bind(1, limit);
  std::vector<Heard> out;
  while (stmt.step()) {
    Heard h;
    h.id = stmt.get_int64(0);
    h.at = stmt.get_int64(1);
    h.song = stmt.get_text(2);
    h.station = stmt.get_text(3);
    h.url = stmt.get_text(4);
    h.saved = stmt.get_int64(5) != 0;
    out.push_back(std::move(h));
  }
  return out;
}

void save_heard(Db& db, int64_t id, bool on) {
  db.connection().cached("UPDATE radio_heard SET saved = ? WHERE id = ?").bind(1, on ? 1 : 0).bind(2, id).run();
}

void forget_heard(Db& db, int64_t id) {
  db.connection().cached("DELETE FROM radio_heard WHERE id = ?").bind(1, id).run();
}

void clear_history(Db& db) { db.connection().cached("DELETE FROM radio_heard WHERE saved = 0").run(); }

void mark_dead(Db& db, std::string_view url, std::string_view reason, int64_t at) {
  // A repeated failure overwrites the time and reason in place, so only the latest is known.
  db.connection()
      .cached(
          "INSERT INTO dead_stations (url, failed_at, reason) VALUES (?1, ?2, ?3)"
          " ON CONFLICT(url) DO UPDATE SET failed_at = ?2, reason = ?3")
      .bind(1, url)
      .bind(2, at)
      .bind(3, reason)
      .run();
}

void forget_dead(Db& db, std::string_view url) {
  db.connection().cached("DELETE FROM dead_stations WHERE url = ?").bind(1, url).run();
}

std::vector<Dead> dead(Db& db) {
  auto stmt = db.connection().cached("SELECT url, failed_at, reason FROM dead_stations");
  std::vector<Dead> out;
  while (stmt.step()) out.push_back({stmt.get_text(0), stmt.get_int64(1), stmt.get_text(2)});
  return out;
}

// Finds the copies by the `url` column, which set_favorite fills with the playing address, then
// changes column and JSON in one UPDATE so that the two stay in step. No match answers 0.
int64_t move_station(Db& db, std::string_view old_url, std::string_view new_url) {
  auto& conn = db.connection();
  struct Stored {
    std::string uuid;
    std::string json;
  };
  // Read them all first, so the rewrites do not run under the open query.
  std::vector<Stored> stored;
  {
    auto select = conn.cached("SELECT uuid, json FROM stations WHERE url = ?");
    select.bind(1, old_url);
    while (select.step()) {
      if (select.type(0) != Statement::Type::Text || select.type(1) != Statement::Type::Text) continue;
      stored.push_back({select.bytes(0), select.bytes(1)});
    }
  }
  int64_t moved = 0;
  for (const auto& s : stored) {
    browser_api::Station station;
    try {
      station = browser_api::station_from_text(s.json);
    } catch (const std::exception& e) {
      // The reader's exception is rethrown as the database error type, so callers need to catch
      // only one.
      throw Error(e.what());
    }
    // Set even when the copy had no resolved address, as this field is preferred over `url` when
    // the station is stored again.
    station.url_resolved = std::string(new_url);
    conn.cached("UPDATE stations SET url = ?, json = ? WHERE uuid = ?")
        .bind(1, new_url)
        .bind(2, browser_api::to_text(station))
        .bind(3, s.uuid)
        .run();
    ++moved;
  }
  return moved;
}

}  // namespace radio::heard
