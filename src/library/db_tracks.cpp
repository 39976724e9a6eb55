// Queries of the `tracks` and `folders` tables.
#include <variant>

#include "library/db.h"
#include "library/db_songs.h"
#include "util/json_text.h"
#include "util/text.h"

namespace library::db {

using playlist::model::Song;

namespace {

// Both JSON flavours go through this one template; with ordered_json the keys keep the order they
// are assigned in, which write_tracks repeats by hand.
template <class J>
void write_track(J& j, const Track& t) {
  // Built key by key: an initializer list copies every value once more, which shows with
  // the whole library in one answer.
  auto opt = [](const auto& v) -> J {
    // An absent value becomes null, so the key is present in every track.
    if (!v) return nullptr;
    return *v;
  };
  j = J::object();
  j["id"] = t.id;
  // JSON text must be valid UTF-8, while a path holds whatever bytes the file system gave. The
  // published path can therefore differ from the stored one; the id still names the row.
  j["path"] = util::is_utf8(t.path) ? t.path : util::utf8_lossy(t.path);
  j["title"] = t.title;
  j["artist"] = t.artist;
  j["albumArtist"] = t.album_artist;
  j["album"] = t.album;
  j["genre"] = t.genre;
  j["track"] = opt(t.track);
  j["disc"] = opt(t.disc);
  j["year"] = opt(t.year);
  j["duration"] = opt(t.duration);
  j["art"] = opt(t.art);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Track& t) { write_track(j, t); }
void to_json(nlohmann::json& j, const Track& t) { write_track(j, t); }

// Compares bytes and accepts only whole path components: "/Music" covers "/Music" and
// "/Music/a.mp3" but not "/Musical/a.mp3". An empty folder covers nothing.
bool is_under(std::string_view path, std::string_view folder) {
  // Trailing separators do not change the folder ("/Music/" is "/Music").
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || path.size() < folder.size() || path.substr(0, folder.size()) != folder) {
    return false;
  }
  // The equal-size test comes first so that the index is in range. "/" needs its own case: in
  // "/a.mp3" the byte after the prefix is 'a', not a separator.
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// Inserts new paths and updates known ones, all or nothing. The update leaves `id` and `hidden`
// alone, so a hidden track stays hidden when its file is scanned again.
void Db::save(const std::vector<Scanned>& records) {
  Transaction tx(conn_);
  auto stmt = conn_.cached(
      "INSERT INTO tracks (path, mtime, size, title, artist, album_artist, album, genre,"
      " track, disc, year, duration, art_hash)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
      " ON CONFLICT(path) DO UPDATE SET mtime = ?2, size = ?3, title = ?4, artist = ?5,"
      " album_artist = ?6, album = ?7, genre = ?8, track = ?9, disc = ?10, year = ?11,"
      " duration = ?12, art_hash = ?13");
  // `bind` has no overload for uint32_t, and the call would be ambiguous; widening to int64_t also
  // keeps large values positive.
  auto opt_u32 = [](const std::optional<uint32_t>& v) -> std::optional<int64_t> {
    if (!v) return std::nullopt;
    return static_cast<int64_t>(*v);
  };
  for (const auto& r : records) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    stmt.reset();
    stmt.bind(1, r.path)
        .bind(2, r.mtime)
        .bind(3, r.size)
        .bind(4, r.title)
        .bind(5, r.artist)
        .bind(6, r.album_artist)
        .bind(7, r.album)
        .bind(8, r.genre)
        .bind(9, opt_u32(r.track))
        .bind(10, opt_u32(r.disc))
        .bind(11, opt_u32(r.year))
        .bind(12, r.duration)
        .bind(13, r.art);
    stmt.run();
  }
  // The handle would otherwise reset the statement only at the end of the scope, after the commit.
  stmt.reset();
  tx.commit();
}

// Hidden tracks are included, unlike in `tracks`.
std::unordered_map<std::string, Stamp> Db::known() {
  std::unordered_map<std::string, Stamp> out;
  auto stmt = conn_.cached("SELECT path, mtime, size FROM tracks");
  while (stmt.step()) {
    out[stmt.get_text(0)] = Stamp{stmt.get_int64(1), stmt.get_int64(2)};
  }
  return out;
}

// Opens no transaction of its own, because SQLite cannot nest BEGIN and remove_folder calls this
// inside one. A path without a row is passed over.
void Db::delete_tracks_in(const std::vector<std::string>& paths) {
  auto stmt = conn_.cached("DELETE FROM tracks WHERE path = ?");
  for (const auto& p : paths) {
    stmt.reset();
    stmt.bind(1, p).run();
  }
}

void Db::delete_tracks(const std::vector<std::string>& paths) {
  Transaction tx(conn_);
  delete_tracks_in(paths);
  tx.commit();
}

// The rows stay in the table with a flag that the track listings filter on; deleting them instead
// would let a later save bring them back as visible tracks.
void Db::hide(const std::vector<int64_t>& ids) {
  Transaction tx(conn_);
  auto stmt = conn_.cached("UPDATE tracks SET hidden = 1 WHERE id = ?");
  for (int64_t id : ids) {
    stmt.reset();
    stmt.bind(1, id).run();
  }
  stmt.reset();
  tx.commit();
}

// No ORDER BY, so callers cannot count on an order. One value of an unexpected type makes the
// strict readers throw and the whole call fail.
std::vector<Track> Db::tracks() {
  std::vector<Track> out;
  auto stmt = conn_.cached(
      "SELECT id, path, title, artist, album_artist, album, genre, track, disc, year,"
      " duration, art_hash FROM tracks WHERE NOT hidden");
  while (stmt.step()) {
    Track t;
    t.id = stmt.get_int64(0);
    t.path = stmt.get_text(1);
    t.title = stmt.get_text(2);
    t.artist = stmt.get_text(3);
    t.album_artist = stmt.get_text(4);
    t.album = stmt.get_text(5);
    t.genre = stmt.get_text(6);
    t.track = stmt.get_opt_u32(7);
    t.disc = stmt.get_opt_u32(8);
    t.year = stmt.get_opt_u32(9);
    t.duration = stmt.get_opt_real(10);
    t.art = stmt.get_opt_text(11);
    out.push_back(std::move(t));
  }
  return out;
}

// Appends the same array that serializing `tracks` would give, without building a Track or a JSON
// value per row. A change to the keys here has to be made in write_track too.
void Db::write_tracks(std::string& out) {
  namespace jt = util::json_text;
  {
    // Room for the whole text at once: the texts' bytes plus the keys and numbers of a row.
    auto size = conn_.cached(
        "SELECT count(*), coalesce(sum(length(CAST(path AS BLOB)) + length(CAST(title AS BLOB))"
        " + length(CAST(artist AS BLOB)) + length(CAST(album_artist AS BLOB))"
        " + length(CAST(album AS BLOB)) + length(CAST(genre AS BLOB))), 0)"
        " FROM tracks WHERE NOT hidden");
    if (size.step()) {
      const int64_t rows = size.get_int64(0), bytes = size.get_int64(1);
      // The casts to BLOB make length() count bytes, not characters. 1000 rows with 150000 bytes
      // of text reserve 350002 more bytes. This is only an estimate: escaping can need more, and
      // the string then grows as usual.
      out.reserve(out.size() + static_cast<size_t>(bytes + rows * 200 + 2));
    }
  }
  auto stmt = conn_.cached(
      "SELECT id, path, title, artist, album_artist, album, genre, track, disc, year,"
      " duration, art_hash FROM tracks WHERE NOT hidden");
  out += '[';
  bool first = true;
  auto key = [&](const char* name) {
    out += '"';
    out += name;
    out += "\":";
  };
  while (stmt.step()) {
    out += first ? "{" : ",{";
    first = false;
    key("id");
    jt::append_int(out, stmt.get_int64(0));
    // The view points into the current row, so it has to be used up before the next step.
    const std::string_view path = stmt.get_text_view(1);
    out += ',';
    key("path");
    if (util::is_utf8(path)) jt::append_string(out, path);
    else jt::append_string(out, util::utf8_lossy(path));
    static constexpr const char* TEXTS[] = {"title", "artist", "albumArtist", "album", "genre"};
    for (int c = 0; c < 5; ++c) {
      out += ',';
      key(TEXTS[c]);
      // Columns 2 to 6 line up with TEXTS; c = 2 writes "albumArtist" from column 4.
      jt::append_string(out, stmt.get_text_view(2 + c));
    }
    static constexpr const char* NUMBERS[] = {"track", "disc", "year"};
    for (int c = 0; c < 3; ++c) {
      out += ',';
      key(NUMBERS[c]);
      jt::append_opt_int(out, stmt.get_opt_u32(7 + c));
    }
    out += ',';
    key("duration");
    if (auto d = stmt.get_opt_real(10)) jt::append_double(out, *d);
    else jt::append_null(out);
    out += ',';
    key("art");
    // The null test has to come first, since get_text_view throws on NULL.
    if (stmt.is_null(11)) jt::append_null(out);
    else jt::append_string(out, stmt.get_text_view(11));
    out += '}';
  }
  out += ']';
}

std::vector<std::string> Db::folders() {
  std::vector<std::string> out;
  auto stmt = conn_.cached("SELECT path FROM folders ORDER BY path");
  while (stmt.step()) out.push_back(stmt.get_text(0));
  return out;
}

// Tracks go only when no other folder covers them: with "/Music" and "/Music/Jazz" stored,
// removing "/Music" keeps "/Music/Jazz/a.mp3".
void Db::remove_folder(std::string_view path) {
  // One transaction: the folder row, the found playlists and the tracks go together or
  // not at all.
  Transaction tx(conn_);
  {
    auto stmt = conn_.cached("DELETE FROM folders WHERE path = ?");
    stmt.bind(1, path).run();
  }
  // Read after the delete, which this connection already sees, so the removed folder no longer
  // covers anything.
  const auto remaining = folders();
  auto under_any = [&](const std::string& p) {
    for (const auto& f : remaining) {
      if (is_under(p, f)) return true;
    }
    return false;
  };
  std::vector<std::string> orphans;
  for (const auto& [p, stamp] : known()) {
    if (!under_any(p)) orphans.push_back(p);
  }
  std::set<std::string> kept;
  for (const auto& p : found_lists()) {
    if (under_any(p)) kept.insert(p);
  }
  set_found_lists_in(kept);
  delete_tracks_in(orphans);
  tx.commit();
}

// Follows the order of `ids` but skips those without a readable path, so results cannot be matched
// to ids by position.
std::vector<std::string> Db::paths(const std::vector<int64_t>& ids) {
  std::vector<std::string> out;
  auto stmt = conn_.cached("SELECT path FROM tracks WHERE id = ?");
  for (int64_t id : ids) {
    stmt.reset();
    stmt.bind(1, id);
    try {
      if (stmt.step() && stmt.type(0) == Statement::Type::Text) out.push_back(stmt.bytes(0));
    } catch (const Error&) {
      // A row that cannot be read is skipped like a missing one.
    }
  }
  return out;
}

// Missing ids are skipped as in `paths`, but here a badly typed value throws and ends the call.
std::vector<Song> Db::songs(const std::vector<int64_t>& ids) {
  std::vector<Song> out;
  auto stmt = conn_.cached("SELECT path, title, artist, duration FROM tracks WHERE id = ?");
  for (int64_t id : ids) {
    stmt.reset();
    stmt.bind(1, id);
    if (!stmt.step()) continue;
    Song song = file_song(stmt.get_text(0));
    song.title = stmt.get_text(1);
    song.artist = stmt.get_text(2);
    song.duration = stmt.get_opt_real(3);
    out.push_back(std::move(song));
  }
  return out;
}

// Changes the songs in place; those without a file path or without a row stay as they are.
void Db::describe(std::vector<Song>& songs) {
  auto stmt = conn_.cached("SELECT title, artist, duration FROM tracks WHERE path = ?");
  for (auto& song : songs) {
    const auto path = file_path(song);
    if (!path) continue;
    try {
      stmt.reset();
      stmt.bind(1, *path);
      if (!stmt.step()) continue;
      // All three values are read before the song is touched, so a throw on the last cannot leave
      // it half changed.
      std::string title = stmt.get_text(0);
      std::string artist = stmt.get_text(1);
      std::optional<double> duration = stmt.get_opt_real(2);
      song.title = std::move(title);
      song.artist = std::move(artist);
      song.duration = duration;
    } catch (const Error&) {
      // This song keeps its own names.
    }
  }
}

}  // namespace library::db
