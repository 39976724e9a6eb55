// Track, folder and saved-list queries against real database files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "library/db.h"
#include "library/db_songs.h"
#include "support/support.h"

using library::db::Db;
using library::db::Error;
using library::db::Scanned;
using library::db::file_path;
using library::db::file_song;
using library::db::radio_address;
using library::db::radio_song;
using playlist::model::Song;
using testsupport::TempDir;

namespace {

// Fills just the fields a saved track needs. Track, disc, year, duration and art stay absent, and
// every record gets the stamp 1000 and 10 unless a test changes it.
Scanned rec(std::string path, std::string title, std::string artist = "") {
  Scanned r;
  r.path = std::move(path);
  r.mtime = 1000;
  r.size = 10;
  r.title = std::move(title);
  r.artist = std::move(artist);
  return r;
}

// Looks the id up by SQL, so hidden tracks are found too.
int64_t id_of(Db& db, const std::string& path) {
  auto s = db.connection().prepare("SELECT id FROM tracks WHERE path = ?");
  s.bind(1, path);
  EXPECT_TRUE(s.step()) << path;
  return s.int64(0);
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<std::string> titles(const std::vector<Song>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s.title);
  return out;
}

// The folder must be declared before the database, whose initializer uses it. Destruction runs the
// other way round, so the database closes before its folder object goes.
struct DbTest : testing::Test {
  TempDir dir;
  Db db = Db::open(dir / "korv.db");
};

}  // namespace

using DbTracks = DbTest;

// Saving a known path updates its row in place. The id has to survive because hiding and look-ups
// go by id, and the hidden flag has to survive or a rescan would bring the track back.
TEST_F(DbTracks, SaveUpsertsKeepingIdAndHiddenFlag) {
  Scanned full = rec("/m/a.mp3", "A", "Art");
  full.album_artist = "AA";
  full.album = "Al";
  full.genre = "G";
  full.track = 3;
  full.disc = 1;
  full.year = 1999;
  full.duration = 61.5;
  full.art = "0123456789abcdef";
  db.save({full, rec("/m/b.mp3", "B")});
  const int64_t a = id_of(db, "/m/a.mp3");
  db.hide({a});

  // The same path twice in one batch: one row, the second record's values, the old id.
  Scanned again = rec("/m/a.mp3", "A2");
  again.mtime = 2000;
  db.save({rec("/m/a.mp3", "A1"), again});
  EXPECT_EQ(id_of(db, "/m/a.mp3"), a);

  auto tracks = db.tracks();
  ASSERT_EQ(tracks.size(), 1u);  // a stays hidden
  EXPECT_EQ(tracks[0].path, "/m/b.mp3");
  auto known = db.known();
  ASSERT_EQ(known.size(), 2u);
  // The stamp is the modification time and size of the last save. known() also lists hidden
  // tracks, unlike tracks(), hence two entries here.
  EXPECT_EQ(known.at("/m/a.mp3"), (library::db::Stamp{2000, 10}));

  // Numbers and keys absent: null in JSON; the keys in their order.
  nlohmann::ordered_json j = tracks[0];
  EXPECT_EQ(j.dump(),
            R"({"id":)" + std::to_string(tracks[0].id) +
                R"(,"path":"/m/b.mp3","title":"B","artist":"","albumArtist":"","album":"",)"
                R"("genre":"","track":null,"disc":null,"year":null,"duration":null,"art":null})");

  auto songs = db.songs({a});
  ASSERT_EQ(songs.size(), 1u);  // hidden tracks are found by id
  EXPECT_EQ(songs[0].title, "A2");
  // The first save gave 61.5 and the later records had no duration, so an update clears absent
  // values instead of keeping the old ones.
  EXPECT_FALSE(songs[0].duration.has_value());
}

// Triggers make one chosen path fail in the middle of a batch, to show that the rows handled
// before it are undone too.
TEST_F(DbTracks, SaveAndDeleteAreAllOrNothing) {
  db.save({rec("/m/keep.mp3", "K")});
  db.connection().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.path = '/m/bad.mp3'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_del BEFORE DELETE ON tracks WHEN OLD.path = '/m/keep2.mp3'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // "/m/new.mp3" goes in before the bad one is refused, so a count of 1 below means that it was
  // taken out again.
  EXPECT_EQ(error_of([&] { db.save({rec("/m/new.mp3", "N"), rec("/m/bad.mp3", "X")}); }),
            "library database: refused");
  EXPECT_EQ(db.known().size(), 1u);
  db.save({rec("/m/keep2.mp3", "K2")});
  // The first path can be deleted and the second is refused, so both must still be there.
  EXPECT_EQ(error_of([&] { db.delete_tracks({"/m/keep.mp3", "/m/keep2.mp3"}); }),
            "library database: refused");
  EXPECT_EQ(db.known().size(), 2u);
  // A path that is not in the library is skipped without an error.
  db.delete_tracks({"/m/keep.mp3", "/m/none.mp3"});
  EXPECT_EQ(db.known().size(), 1u);
}

// SQLite keeps a text such as 'three' even in a number column, so the reader has to check the type
// itself.
TEST_F(DbTracks, TracksFailsOnValueOfWrongType) {
  db.save({rec("/m/a.mp3", "A")});
  db.connection().exec("UPDATE tracks SET track = 'three'");
  EXPECT_EQ(error_of([&] { db.tracks(); }).rfind("library database: ", 0), 0u);
  // 5000000000 is an integer but does not fit in 32 bits, where the limit is 2147483647. It must
  // fail and not be cut down to a wrong number.
  db.connection().exec("UPDATE tracks SET track = 5000000000");
  EXPECT_EQ(error_of([&] { db.tracks(); }).rfind("library database: ", 0), 0u);
}

TEST_F(DbTracks, LookUpsByIdKeepOrderAndSkipUnknown) {
  db.connection().exec(
      "INSERT INTO tracks (id, path, title, artist, album_artist, album, genre, duration,"
      " mtime, size) VALUES"
      " (5, '/m/five.mp3', 'Five', 'X', '', '', '', 5.5, 0, 0),"
      " (3, '/m/three.mp3', 'Three', 'Y', '', '', '', NULL, 0, 0)");
  // The ids are given neither in ascending order nor all known. The result follows the request, 5
  // then 3, and leaves no gap for 99.
  auto songs = db.songs({5, 99, 3});
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(titles(songs), (std::vector<std::string>{"Five", "Three"}));
  EXPECT_EQ(songs[0].artist, "X");
  EXPECT_EQ(songs[0].duration, 5.5);
  EXPECT_EQ(file_path(songs[1]), "/m/three.mp3");
  EXPECT_EQ(db.paths({3, 99, 5}), (std::vector<std::string>{"/m/three.mp3", "/m/five.mp3"}));
}

// describe() changes the songs in place. A file song found in the library takes its title, artist
// and duration, even when the track is hidden; the others stay as they were.
TEST_F(DbTracks, DescribeFillsOnlyLibraryFileSongs) {
  Scanned r = rec("/m/Known - Song.mp3", "Real Title", "Real Artist");
  r.duration = 100;
  db.save({r, rec("/m/hidden.mp3", "Hidden Title")});
  db.hide({id_of(db, "/m/hidden.mp3")});
  // This path is not in the library, so the title made from the file name and the duration of 7
  // must both survive.
  Song with_duration = file_song("/m/other.mp3");
  with_duration.duration = 7;
  // The radio song has the same address text as a known file, which shows that the kind of song
  // decides and not the text.
  std::vector<Song> songs = {file_song("/m/Known - Song.mp3"), radio_song("Radio", "/m/Known - Song.mp3"),
                             with_duration, file_song("/m/hidden.mp3")};
  db.describe(songs);
  EXPECT_EQ(songs[0].title, "Real Title");
  EXPECT_EQ(songs[0].artist, "Real Artist");
  EXPECT_EQ(songs[0].duration, 100);
  EXPECT_EQ(songs[1].title, "Radio");  // radio songs are never looked up
  EXPECT_EQ(songs[2].title, "other");
  EXPECT_EQ(songs[2].duration, 7);
  EXPECT_EQ(songs[3].title, "Hidden Title");
  EXPECT_FALSE(songs[3].duration.has_value());  // the library has none: cleared
}

// A folder holds a path only if the match ends at a slash or at the path's end. "/Musical/a.mp3"
// begins with "/Music", but the next character is an a. A folder counts as under itself, and a
// closing slash on it changes nothing.
TEST(PathUnder, WholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool under;
  } cases[] = {
      {"/Music/a.mp3", "/Music", true},     {"/Musical/a.mp3", "/Music", false},
      {"/Music/a.mp3", "/Music/", true},    {"/Music/x/y/a.mp3", "/Music", true},
      {"/a.mp3", "/", true},                {"/Music", "/Music", true},
      {"/Mu", "/Music", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library::db::is_under(c.path, c.folder), c.under) << c.path << " in " << c.folder;
  }
}

// After a removal, tracks and found lists stay only if a remaining folder holds them.
// "/Music/Jazz/b.mp3" stays through "/Music/Jazz", while "/Musical/c.mp3" goes because no folder
// ever held it.
TEST_F(DbTracks, RemoveFolderKeepsWhatOtherFoldersHold) {
  db.connection().exec(
      "INSERT INTO folders (path) VALUES ('/Music'), ('/Music/Jazz'), ('/Other')");
  db.save({rec("/Music/a.mp3", "a"), rec("/Music/Jazz/b.mp3", "b"), rec("/Musical/c.mp3", "c"),
           rec("/Other/d.mp3", "d")});
  db.set_found_lists({"/Music/l.m3u", "/Music/Jazz/j.m3u", "/Other/o.pls"});
  db.remove_folder("/Music");
  EXPECT_EQ(db.folders(), (std::vector<std::string>{"/Music/Jazz", "/Other"}));
  auto known = db.known();
  EXPECT_EQ(known.size(), 2u);
  EXPECT_TRUE(known.count("/Music/Jazz/b.mp3"));
  EXPECT_TRUE(known.count("/Other/d.mp3"));
  EXPECT_EQ(db.found_lists(), (std::set<std::string>{"/Music/Jazz/j.m3u", "/Other/o.pls"}));

  db.remove_folder("/Music/Jazz");
  db.remove_folder("/Other");
  EXPECT_TRUE(db.known().empty());
  EXPECT_TRUE(db.found_lists().empty());
}

// The removal touches folders, found lists and tracks. The trigger refuses the track deletion, and
// all three must then be as before.
TEST_F(DbTracks, RemoveFolderIsOneTransaction) {
  db.connection().exec("INSERT INTO folders (path) VALUES ('/Music')");
  db.save({rec("/Music/a.mp3", "a")});
  db.set_found_lists({"/Music/l.m3u"});
  db.connection().exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON tracks"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(error_of([&] { db.remove_folder("/Music"); }), "library database: refused");
  EXPECT_EQ(db.folders(), std::vector<std::string>{"/Music"});
  EXPECT_EQ(db.found_lists(), std::set<std::string>{"/Music/l.m3u"});
  EXPECT_EQ(db.known().size(), 1u);
}

using DbLists = DbTest;

TEST_F(DbLists, ReplacingEntriesRenumbers) {
  const int64_t id = db.create_list("L");
  std::vector<Song> five;
  for (int i = 0; i < 5; ++i) five.push_back(file_song("/m/" + std::to_string(i) + ".mp3"));
  db.set_list_songs(id, five);
  // The second call replaces the five entries with three. Positions start again at 0 in the new
  // order, so nothing of the old rows 3 and 4 may remain.
  db.set_list_songs(id, {five[4], five[0], radio_song("R", "http://r")});
  auto s = db.connection().prepare(
      "SELECT position, kind, ref FROM playlist_items WHERE playlist_id = ? ORDER BY position");
  s.bind(1, id);
  std::vector<std::string> rows;
  while (s.step()) rows.push_back(std::to_string(s.int64(0)) + s.bytes(1) + s.bytes(2));
  // Each text is position, kind and ref run together: "0track/m/4.mp3" is position 0, kind track,
  // path /m/4.mp3.
  EXPECT_EQ(rows, (std::vector<std::string>{"0track/m/4.mp3", "1track/m/0.mp3", "2urlhttp://r"}));
}

// Each entry keeps its own copy of title, artist and duration. A library track with the same path
// overrides them on reading but does not overwrite them.
TEST_F(DbLists, ReadBackPrefersLibraryNames) {
  const int64_t id = db.create_list("L");
  Song saved = file_song("/m/a.mp3");
  saved.title = "Saved";
  saved.artist = "SavedArtist";
  saved.duration = 9;
  db.set_list_songs(id, {saved, radio_song("", "http://blank"), radio_song(" Jazz ", "http://j")});

  auto songs = db.list_songs(id);
  ASSERT_EQ(songs.size(), 3u);
  // A blank radio name falls back to the address, and spaces around a name are trimmed.
  EXPECT_EQ(titles(songs), (std::vector<std::string>{"Saved", "http://blank", "Jazz"}));
  EXPECT_EQ(radio_address(songs[1]), "http://blank");
  EXPECT_TRUE(songs[1].artist.empty());

  Scanned r = rec("/m/a.mp3", "Retagged", "New");
  db.save({r});  // no duration in the library: the saved one stays
  songs = db.list_songs(id);
  EXPECT_EQ(songs[0].title, "Retagged");
  EXPECT_EQ(songs[0].artist, "New");
  // Here a missing library duration leaves the saved 9 in place, whereas describe() clears it in
  // the same case.
  EXPECT_EQ(songs[0].duration, 9);

  // With the track gone the saved copy shows again, so reading the list in between must not have
  // changed it.
  db.delete_tracks({"/m/a.mp3"});
  songs = db.list_songs(id);
  EXPECT_EQ(songs[0].title, "Saved");
  EXPECT_EQ(songs[0].artist, "SavedArtist");
}

// A Linux path is a string of bytes and need not be UTF-8. Replacing the bad bytes would name a
// different file, so such a path has to come back exactly.
TEST_F(DbLists, NonUtf8PathsRoundTripByteExact) {
  const std::string odd = std::string("/m/caf\xe9-\xff.mp3");
  const int64_t id = db.queue_list();
  db.set_list_songs(id, {file_song(odd), file_song("/m/plain.mp3")});
  auto songs = db.list_songs(id);
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(file_path(songs[0]), odd);
  EXPECT_EQ(file_path(songs[1]), "/m/plain.mp3");
  // UTF-8 paths stay TEXT, so they still meet the library in the join.
  auto s = db.connection().prepare("SELECT typeof(ref) FROM playlist_items ORDER BY position");
  std::vector<std::string> types;
  while (s.step()) types.push_back(s.bytes(0));
  // SQLite never treats a BLOB as equal to TEXT, so storing every path as a BLOB would cut the
  // entries off from their library tracks.
  EXPECT_EQ(types, (std::vector<std::string>{"blob", "text"}));
}

TEST_F(DbLists, ListingOrderCountsAndQueue) {
  const int64_t abd = db.create_list("Abd");
  db.create_list("abc");
  db.create_list("ABB");
  db.set_list_songs(abd, {file_song("/a.mp3"), file_song("/b.mp3")});
  const int64_t q = db.queue_list();
  // The queue's list is made once, and later calls return the same id.
  EXPECT_EQ(db.queue_list(), q);
  db.set_list_songs(q, {file_song("/q.mp3")});
  auto lists = db.lists();
  std::vector<std::string> names;
  for (const auto& l : lists) names.push_back(l.name);
  // Names sort without regard to case, as byte order would put "Abd" before "abc". The queue has
  // an entry by now but is not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"ABB", "abc", "Abd"}));
  // A list without entries must still appear, with a count of 0.
  EXPECT_EQ(lists[0].count, 0);
  EXPECT_EQ(lists[2].count, 2);
  nlohmann::ordered_json j = lists[2];
  EXPECT_EQ(j.dump(), R"({"id":)" + std::to_string(abd) + R"(,"name":"Abd","count":2})");

  db.rename_list(abd, "Zed");
  db.rename_list(12345, "nothing");  // no row, no error
  EXPECT_EQ(db.lists().back().name, "Zed");
}

// Replacing removes the old entries before the new ones go in, so a refused insert must bring the
// old ones back.
TEST_F(DbLists, FailedReplaceKeepsOldEntries) {
  const int64_t id = db.create_list("L");
  db.set_list_songs(id, {file_song("/old.mp3")});
  db.connection().exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON playlist_items WHEN NEW.ref = '/bad.mp3'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(error_of([&] { db.set_list_songs(id, {file_song("/new.mp3"), file_song("/bad.mp3")}); }),
            "library database: refused");
  EXPECT_EQ(titles(db.list_songs(id)), std::vector<std::string>{"old"});
  // No list has the id 999, so the foreign key stops the write. Reading the same id is no error
  // and gives an empty result.
  EXPECT_EQ(error_of([&] { db.set_list_songs(999, {file_song("/x.mp3")}); }),
            "library database: FOREIGN KEY constraint failed");
  EXPECT_TRUE(db.list_songs(999).empty());
}

TEST_F(DbLists, FoundListsSortByBytes) {
  db.set_found_lists({"/m/a.m3u", "/m/B.m3u", "/m/c.pls"});
  auto found = db.found_lists();
  // Capital B is byte 0x42 and small a is 0x61, so B comes first, unlike the order of saved lists.
  EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()),
            (std::vector<std::string>{"/m/B.m3u", "/m/a.m3u", "/m/c.pls"}));
  // The given set replaces the stored one, so an empty set clears it.
  db.set_found_lists({});
  EXPECT_TRUE(db.found_lists().empty());
}

// write_tracks() has to give byte for byte what the JSON library prints for the records from
// tracks(), so any change to a track's fields must keep the two in step.
TEST(DbTracksText, IsTheSameTextAsTheRecordsPrinted) {
  TempDir dir;
  Db db = Db::open((dir.path() / "korv.db").string());
  // Texts that need escapes, invalid UTF-8, numbers in both forms and every null.
  Scanned a = rec("/m/\"quoted\" \\ back/a.mp3", "Tab\there\nnew \x01 \x7f", "Ünïcødé ✓");
  a.album_artist = "\xff\xfe broken";
  // The length is passed because a plain C string would end at the zero byte, after "nul".
  a.album = std::string("nul\0inside", 10);
  // The JSON library leaves the slash in "</script>" unescaped, so the text writer must do the
  // same.
  a.genre = "</script><b>x</b>";
  a.track = 3, a.disc = 1, a.year = 1999;
  a.duration = 215.4;
  a.art = "0123456789abcdef";
  // The byte 0xC3 opens a two-byte UTF-8 character, but "(" cannot continue it. Only the bad byte
  // may be replaced, and the bracket stays.
  Scanned b = rec("/m/\xc3(bad path.flac", "");
  // A whole number still prints with its decimal part, as 5.0, while 1e21 below takes the exponent
  // form.
  b.duration = 5.0;
  Scanned c = rec("/m/c.ogg", "C");
  c.duration = 1e21;
  Scanned d = rec("/m/d.wav", "D");
  db.save({a, b, c, d});
  std::string text;
  db.write_tracks(text);
  // By default dump() throws on invalid UTF-8; the replace handler puts U+FFFD there instead, and
  // write_tracks() has to match that.
  EXPECT_EQ(text, nlohmann::ordered_json(db.tracks()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));

  Db empty = Db::open((dir.path() / "empty.db").string());
  std::string none;
  empty.write_tracks(none);
  EXPECT_EQ(none, "[]");
}
