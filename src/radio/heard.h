// The radio history and the dead station addresses in "korv.db": songs heard on live
// streams (some saved by the user) and addresses that failed when last tried.
//
// Free functions over an open `library::db::Db` (run them through `Library::radio`).
// Every one throws `library::db::Error` ("library database: {}") on a database failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/db.h"

namespace radio::heard {

// A history listing returns at most this many entries.
inline constexpr int64_t LIST_LIMIT = 2000;
// The unsaved part of the history keeps at most its newest this many entries.
inline constexpr int64_t KEEP_UNSAVED = 5000;
// The reason stored for an address that a working backup replaced.
inline constexpr std::string_view REPLACED = "didn't work; another address did";

// One history entry (written as JSON only).
struct Heard {
  int64_t id = 0;
  int64_t at = 0;  // Unix seconds
  std::string song;
  std::string station;
  std::string url;
  bool saved = false;
  bool operator==(const Heard&) const = default;
};
// Keys id, at, song, station, url, saved, in this order.
void to_json(nlohmann::ordered_json& j, const Heard& h);
void to_json(nlohmann::json& j, const Heard& h);

// One address that failed (written as JSON only).
struct Dead {
  std::string url;
  int64_t failed_at = 0;  // Unix seconds
  std::string reason;
  bool operator==(const Dead&) const = default;
};
// Keys url, failed_at, reason, in this order.
void to_json(nlohmann::ordered_json& j, const Dead& d);
void to_json(nlohmann::json& j, const Dead& d);

// Logs a heard song and answers its entry id. When the newest entry already holds this
// song and url (byte for byte, saved or not) its id is answered and nothing is written.
// Otherwise inserts an unsaved entry, then trims the unsaved history to KEEP_UNSAVED
// entries; the two are separate statements, so a failed trim leaves the new entry.
int64_t log_heard(library::db::Db& db, std::string_view song, std::string_view station, std::string_view url,
                  int64_t at);
// Newest first by time, ties by id; only saved entries when `saved_only`, else all.
// A row that cannot be read fails the call.
std::vector<Heard> heard(library::db::Db& db, bool saved_only, int64_t limit);
// An id without a row is no error for these three.
void save_heard(library::db::Db& db, int64_t id, bool on);
void forget_heard(library::db::Db& db, int64_t id);
// Deletes the unsaved entries; saved ones stay.
void clear_history(library::db::Db& db);

// Records the address's last failure (one row per address).
void mark_dead(library::db::Db& db, std::string_view url, std::string_view reason, int64_t at);
// The address counts as working again.
void forget_dead(library::db::Db& db, std::string_view url);
// Every failed address, in no particular order. A row that cannot be read fails the call.
std::vector<Dead> dead(library::db::Db& db);

// Gives every stored station copy whose playing address is `old_url` the new address as
// its `url_resolved` (its own `url` stays) and in the `url` column; answers how many it
// rewrote. Rows that cannot be read are skipped; a copy whose JSON does not read as a
// station fails the call with the reader's message (copies rewritten before it stay so).
int64_t move_station(library::db::Db& db, std::string_view old_url, std::string_view new_url);

}  // namespace radio::heard
