/*
 * Adds, removes and lists favourite stations across two tables. `favorites` holds only the uuid
 * and the time added, while `stations` holds the copy that the listing joins in and parses back
 * from JSON. The name and address columns repeat parts of that JSON so that SQL can sort and
 * search by them.
 */
#include "radio/favorites.h"

#include "library/library.h"

namespace radio::favorites {

using browser_api::Station;
using library::db::Db;
using library::db::Error;
using library::db::Statement;

void set_favorite(Db& db, const Station& station, bool on) {
  auto& conn = db.connection();
  if (!on) {
    conn.cached("DELETE FROM favorites WHERE station_uuid = ?").bind(1, station.stationuuid).run();
    return;
  }
  const std::string json = browser_api::to_text(station);
  // The resolved address is preferred; a station without one is stored under its plain `url`.
  const std::string& playing = station.url_resolved.empty() ? station.url : station.url_resolved;
  conn.cached(
          "INSERT INTO stations (uuid, name, url, json) VALUES (?1, ?2, ?3, ?4)"
          " ON CONFLICT(uuid) DO UPDATE SET name = ?2, url = ?3, json = ?4")
      .bind(1, station.stationuuid)
      .bind(2, station.name)
      .bind(3, playing)
      .bind(4, json)
      .run();
  conn.cached("INSERT OR IGNORE INTO favorites (station_uuid, added_at) VALUES (?, strftime('%s','now'))")
      .bind(1, station.stationuuid)
      .run();
}

std::vector<Station> favorites(Db& db) {
  auto stmt = db.connection().cached(
      "SELECT s.json FROM favorites f JOIN stations s ON s.uuid = f.station_uuid ORDER BY s.name COLLATE NOCASE");
  std::vector<Station> out;
  for (;;) {
    try {
      if (!stmt.step()) break;
    } catch (const Error&) {
      break;  // what was read so far is the answer
    }
    // A NULL, number or blob in the column is passed over before any parsing is tried.
    if (stmt.type(0) != Statement::Type::Text) continue;
    try {
      out.push_back(browser_api::station_from_text(stmt.bytes(0)));
    } catch (const std::exception&) {
      // A damaged copy is left out; the others are still listed.
    }
  }
  return out;
}

}  // namespace radio::favorites

namespace library {

// Listing needs no write access, so it runs on a read-only handle.
std::vector<radio::browser_api::Station> Library::favorites() const {
  auto db = read_only();
  return radio::favorites::favorites(db);
}

}  // namespace library
