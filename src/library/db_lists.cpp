// Queries of saved playlists, the saved queue (`playlists`, `playlist_items`) and the
// playlist files found by the scanner (`found_playlists`).
#include "library/db.h"
#include "library/db_songs.h"
#include "util/text.h"

namespace library::db {

using playlist::model::Song;

// The bare id in the subquery is the outer playlists.id, as playlist_items has no such column; an
// empty list still appears, with count 0.
std::vector<List> Db::lists() {
  std::vector<List> out;
  auto stmt = conn_.cached(
      "SELECT id, name, (SELECT COUNT(*) FROM playlist_items WHERE playlist_id = id)"
      " FROM playlists WHERE kind = 'saved' ORDER BY name COLLATE NOCASE");
  while (stmt.step()) {
    out.push_back(List{stmt.get_int64(0), stmt.get_text(1), stmt.get_int64(2)});
  }
  return out;
}

// Opens no transaction of its own, so the overload with songs can call it inside one. The row id
// must be read before the next insert on this connection.
int64_t Db::create_list(std::string_view name) {
  auto stmt = conn_.cached("INSERT INTO playlists (name, kind) VALUES (?, 'saved')");
  stmt.bind(1, name).run();
  return conn_.last_insert_rowid();
}

void Db::rename_list(int64_t id, std::string_view name) {
  auto stmt = conn_.cached("UPDATE playlists SET name = ? WHERE id = ?");
  stmt.bind(1, name).bind(2, id).run();
}

// The entries go by ON DELETE CASCADE, which takes effect only because Db::open turns foreign_keys
// on.
void Db::delete_list(int64_t id) {
  auto stmt = conn_.cached("DELETE FROM playlists WHERE id = ?");
  stmt.bind(1, id).run();
}

std::vector<Song> Db::list_songs(int64_t id) {
  std::vector<Song> out;
  each_list_song(id, [&](Song& song) { out.push_back(std::move(song)); });
  return out;
}

// The left join lets the library's values win and falls back to the stored ones: saved title A
// with title B in tracks gives B, and a track no longer in the library gives A. A ref kept as a
// BLOB never equals a TEXT path, so that song keeps its stored values. While visit runs the
// statement is mid-read, so visit must not start this query again on the same Db: both would share
// one cached statement.
void Db::each_list_song(int64_t id, const std::function<void(Song&)>& visit) {
  auto stmt = conn_.cached(
      "SELECT p.kind, p.ref, COALESCE(t.title, p.title), COALESCE(t.artist, p.artist),"
      " COALESCE(t.duration, p.duration)"
      " FROM playlist_items p LEFT JOIN tracks t ON p.kind = 'track' AND t.path = p.ref"
      " WHERE p.playlist_id = ? ORDER BY p.position");
  stmt.bind(1, id);
  while (stmt.step()) {
    const std::string kind = stmt.get_text(0);
    // A file path that is not UTF-8 is kept as a BLOB; either form reads back as bytes.
    const auto ref_type = stmt.type(1);
    if (ref_type != Statement::Type::Text && ref_type != Statement::Type::Blob) {
      stmt.get_text(1);  // reports the unexpected value
    }
    const std::string ref = stmt.bytes(1);
    std::string title = stmt.get_text(2);
    // The join skips url rows, so the title here is the stored one; artist and duration are not
    // read.
    if (kind == "url") {
      Song song = radio_song(title, ref);
      visit(song);
      continue;
    }
    std::string artist = stmt.get_text(3);
    auto duration = stmt.get_opt_real(4);
    Song song = file_song(ref);
    song.title = std::move(title);
    song.artist = std::move(artist);
    song.duration = duration;
    song.missing = false;
    visit(song);
  }
}

void Db::set_list_songs(int64_t id, const std::vector<Song>& songs) {
  Transaction tx(conn_);
  set_list_songs_in(id, songs);
  tx.commit();
}

// Calls set_list_songs_in, not set_list_songs, because BEGIN IMMEDIATE fails inside an open
// transaction. A throw before the commit rolls back the new list row too.
int64_t Db::create_list(std::string_view name, const std::vector<Song>& songs) {
  Transaction tx(conn_);
  const int64_t id = create_list(name);
  set_list_songs_in(id, songs);
  tx.commit();
  return id;
}

void Db::set_list_songs_in(int64_t id, const std::vector<Song>& songs) {
  {
    // Old rows must go first: positions restart at 0 and (playlist_id, position) is the primary
    // key, so new songs at 0, 1 and 2 would collide with them.
    auto clear = conn_.cached("DELETE FROM playlist_items WHERE playlist_id = ?");
    clear.bind(1, id).run();
  }
  auto insert = conn_.cached("INSERT INTO playlist_items VALUES (?,?,?,?,?,?,?)");
  int64_t position = 0;
  for (const auto& song : songs) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
    insert.bind(1, id).bind(2, position++);
    if (auto path = file_path(song)) {
      insert.bind(3, "track");
      // Paths that are not UTF-8 are stored byte for byte as a BLOB, so they come back
      // exactly; every other path stays TEXT and meets `tracks.path` in the join.
      if (util::is_utf8(*path)) {
        insert.bind(4, *path);
      } else {
        insert.bind(4, Blob{*path});
      }
    } else {
      insert.bind(3, "url").bind(4, radio_address(song).value_or(""));
    }
    insert.bind(5, song.title).bind(6, song.artist).bind(7, song.duration);
    insert.run();
  }
  insert.reset();
}

// The kind 'queue' keeps this row out of lists(), which selects only 'saved'.
int64_t Db::queue_list() {
  try {
    auto find = conn_.cached("SELECT id FROM playlists WHERE kind = 'queue'");
    if (find.step() && find.type(0) == Statement::Type::Integer) return find.int64(0);
  } catch (const Error&) {
    // A failed look-up counts as not found: a new queue row is made below.
  }
  auto insert = conn_.cached("INSERT INTO playlists (name, kind) VALUES ('', 'queue')");
  insert.run();
  return conn_.last_insert_rowid();
}

std::set<std::string> Db::found_lists() {
  std::set<std::string> out;
  auto stmt = conn_.cached("SELECT path FROM found_playlists");
  while (stmt.step()) out.insert(stmt.get_text(0));
  return out;
}

void Db::set_found_lists_in(const std::set<std::string>& paths) {
  conn_.cached("DELETE FROM found_playlists").run();
  auto insert = conn_.cached("INSERT INTO found_playlists VALUES (?)");
  // A set holds no duplicates, so these inserts cannot clash on the primary key once the table is
  // empty.
  for (const auto& p : paths) {
    insert.reset();
    insert.bind(1, p).run();
  }
}

void Db::set_found_lists(const std::set<std::string>& paths) {
  Transaction tx(conn_);
  set_found_lists_in(paths);
  tx.commit();
}

}  // namespace library::db
