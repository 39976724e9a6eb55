// `Db`: the program's handle on one connection to "korv.db" (the library, saved lists,
// the saved queue, EQ presets, favourites and the radio history), with the schema, its
// migrations and the queries of the library, the saved lists and the EQ presets.
//
// Every method throws `library::db::Error` on failure; database failures read
// "library database: {}" with SQLite's message. A `Db` is used by one thread at a time
// (no-mutex connection) and is never shared; dropping it closes the connection.
//
// The queries live in several source files: db.cpp (opening, schema), db_tracks.cpp
// (tracks and folders), db_lists.cpp (saved lists, saved queue, found playlist files) and
// eq_presets.cpp (EQ presets). Other subsystems add their own queries as free functions
// over `Db::connection()` and `Db::write()`.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/db_sqlite.h"
#include "playlist/model.h"

namespace audio::eq {
struct Preset;
}

namespace library::db {

// The schema version this program writes (SQLite's user_version).
inline constexpr int64_t SCHEMA_VERSION = 5;

// One row of `tracks` as the front end sees it (written as JSON only).
struct Track {
  int64_t id = 0;
  std::string path;
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::string genre;
  std::optional<uint32_t> track;
  std::optional<uint32_t> disc;
  std::optional<uint32_t> year;
  std::optional<double> duration;
  std::optional<std::string> art;
};
// Keys id, path, title, artist, albumArtist, album, genre, track, disc, year, duration, art.
void to_json(nlohmann::ordered_json& j, const Track& t);
void to_json(nlohmann::json& j, const Track& t);

// What the scanner stores for one file: its stamp, its tags and its cover key.
struct Scanned {
  std::string path;
  int64_t mtime = 0;  // ms
  int64_t size = 0;   // bytes
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::string genre;
  std::optional<uint32_t> track;
  std::optional<uint32_t> disc;
  std::optional<uint32_t> year;
  std::optional<double> duration;
  std::optional<std::string> art;
};

// The modification time (ms) and size (bytes) recorded for a track.
struct Stamp {
  int64_t mtime = 0;
  int64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

// One saved playlist as listed (written as JSON with the keys id, name, count).
struct List {
  int64_t id = 0;
  std::string name;
  int64_t count = 0;
};
void to_json(nlohmann::ordered_json& j, const List& l);
void to_json(nlohmann::json& j, const List& l);

class Db {
 public:
  // Opens (creating when missing) read-write, switches to the write-ahead log, turns on
  // foreign keys and brings the schema to SCHEMA_VERSION inside one immediate
  // transaction. A file of a newer schema is refused with
  // "this library was made by a newer Vantu Radio" and left as it is.
  static Db open(const std::filesystem::path& path);
  // Opens an existing file for reading only; never creates it, sets no pragma.
  static Db open_read_only(const std::filesystem::path& path);

  // Begins a write transaction ("BEGIN IMMEDIATE"); roll back unless committed.
  Transaction write() { return Transaction(conn_); }
  Connection& connection() { return conn_; }

  // ---- tracks and folders ----

  // Upserts the records in one transaction (all or nothing). An existing row keeps its
  // id and its hidden flag.
  void save(const std::vector<Scanned>& records);
  // Path → stamp for every track, hidden ones included.
  std::unordered_map<std::string, Stamp> known();
  // Deletes the tracks with these paths in one transaction. (The query is named
  // `delete` where the library describes it; that is a C++ keyword.)
  void delete_tracks(const std::vector<std::string>& paths);
  // Marks the tracks hidden in one transaction; unknown ids are no error.
  void hide(const std::vector<int64_t>& ids);
  // Every track that is not hidden, in no particular order.
  std::vector<Track> tracks();
  // The same tracks as one JSON array text, written row by row from the statement.
  void write_tracks(std::string& out);
  // The library folders, ordered by path byte by byte.
  std::vector<std::string> folders();
  // Removes the folder, the found playlist files under no remaining folder and the
  // tracks under no remaining folder, all in one transaction.
  void remove_folder(std::string_view path);
  // The paths of these track ids in their order; unknown ids are skipped.
  std::vector<std::string> paths(const std::vector<int64_t>& ids);
  // Queue songs for these track ids in their order (library names and durations);
  // unknown ids are skipped; hidden tracks are found too.
  std::vector<playlist::model::Song> songs(const std::vector<int64_t>& ids);
  // Gives file songs that are in the library the library's title, artist and duration.
  // Per-song failures leave the song as it was.
  void describe(std::vector<playlist::model::Song>& songs);

  // ---- saved lists, the saved queue, found playlist files ----

  // The saved playlists (never the queue), ordered by name with NOCASE.
  std::vector<List> lists();
  int64_t create_list(std::string_view name);
  // Creates a list holding these songs in one transaction: no empty list is left behind
  // when filling it fails.
  int64_t create_list(std::string_view name, const std::vector<playlist::model::Song>& songs);
  void rename_list(int64_t id, std::string_view name);
  // Deletes any list row with this id, and its entries with it.
  void delete_list(int64_t id);
  // The list's entries in order, library names preferred; missing flags cleared.
  std::vector<playlist::model::Song> list_songs(int64_t id);
  // The same songs one at a time, straight from the query (the song is the caller's to
  // change); `visit` may throw, which ends the query.
  void each_list_song(int64_t id, const std::function<void(playlist::model::Song&)>& visit);
  // Replaces the list's entries in one transaction (all or nothing).
  void set_list_songs(int64_t id, const std::vector<playlist::model::Song>& songs);
  // The saved queue's list id, created when missing.
  int64_t queue_list();
  std::set<std::string> found_lists();
  void set_found_lists(const std::set<std::string>& paths);

  // ---- EQ presets (eq_presets.cpp) ----

  // The saved presets ordered by name ignoring ASCII case; unreadable rows left out.
  std::vector<audio::eq::Preset> eq_presets();
  // Stores the preset under its trimmed name, replacing one of the same name in any
  // ASCII case. A blank name fails with "Give the preset a name".
  void save_eq_preset(const audio::eq::Preset& preset);
  // Deletes the saved preset of this name (ASCII case ignored); no match is no error.
  void delete_eq_preset(std::string_view name);

 private:
  explicit Db(Connection conn) : conn_(std::move(conn)) {}
  void setup();
  // The stored schema version; throws the user's error when it is newer than ours.
  uint64_t refuse_newer();

  // Bodies of the batch writers, run inside a transaction the caller holds.
  void delete_tracks_in(const std::vector<std::string>& paths);
  void set_found_lists_in(const std::set<std::string>& paths);
  void set_list_songs_in(int64_t id, const std::vector<playlist::model::Song>& songs);

  Connection conn_;
};

// The SQL batch of schema step n (1 to SCHEMA_VERSION).
const char* migration_step(int n);

// Whether `path` lies under `folder` on whole path components (/Music/a.mp3 lies under
// /Music, /Musical/a.mp3 does not).
bool is_under(std::string_view path, std::string_view folder);

}  // namespace library::db
