// List references and list_songs through the dispatcher, on a real library database.
#include <gtest/gtest.h>

#include "commands/adding.h"
#include "commands/gather.h"
#include "commands/table.h"
#include "fixtures.h"
#include "library/db_songs.h"
#include "playlist/open.h"
#include "support/fake_app.h"
#include "support/support.h"

using commands::Answer;
using library::db::file_song;
using library::db::radio_song;
using nlohmann::json;

namespace {

// Checks how a list reference is told apart and what songs come back for it. The fixture starts a
// library in a temporary folder, hands it to the fake app and fills a command table. Tests put
// sound files, playlists and database rows in place first, then ask through list_songs(), which
// wraps any JSON value as the `list` argument. The last test calls commands::gather directly,
// without the table.
struct Lists : testing::Test {
  // Declared first and so destroyed last, after the members that work inside the folder.
  testsupport::TempDir dir;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<library::Library> lib;
  commands::Table table;

  void SetUp() override {
    lib = library::Library::start(dir / "data", [](const library::Status&) {});
    app->manage(lib);
    commands::register_adding_commands(table);
  }
  Answer list_songs(const json& list) { return app->call(table, "list_songs", {{"list", list}}); }
};

}  // namespace

TEST_F(Lists, NumbersAreSavedListsAndStringsArePlaylistFiles) {
  // Saved list 12, made after eleven others.
  int64_t id = 0;
  // Twelve rounds in a new database end at id 12. The literal 12 below, as number and as string,
  // depends on it.
  for (int i = 0; i < 12; ++i) id = qfix::make_list(*lib, "L" + std::to_string(i), {});
  ASSERT_EQ(id, 12);
  const auto music = dir / "music";
  // Only kept.wav is written; gone.wav stays absent so that its entry comes back as missing.
  qfix::write_wav(music / "kept.wav", 80);
  lib->edit_lists([&](library::db::Db& db) {
    db.set_list_songs(12, {file_song((music / "kept.wav").string()), file_song((music / "gone.wav").string()),
                           radio_song(" Jazz ", "http://radio.example/jazz")});
  });
  // The row's title and 12.5 seconds differ from what the tiny file itself offers, so the answer
  // shows that the library's values were used.
  qfix::add_track(*lib, (music / "kept.wav").string(), "Kept", "Band", 12.5);

  Answer saved = list_songs(12);
  ASSERT_FALSE(saved.is_error()) << saved.error;
  ASSERT_EQ(saved.value.size(), 3u);
  // The text sent to the page, so the key order counts.
  const std::string first = R"([{"id":0,"title":"Kept","artist":"Band","duration":12.5,"radio":false,"missing":false,"location":")" +
                            (music / "kept.wav").string() + "\"},{";
  // Only the wire text can show key order, since nlohmann::json sorts its keys. The prefix ends in
  // "},{", so `location` must be the last key and a second entry must follow.
  EXPECT_EQ(saved.wire.substr(0, first.size()), first);
  EXPECT_EQ(saved.value[1]["id"], 1);
  EXPECT_EQ(saved.value[1]["missing"], true);
  EXPECT_EQ(saved.value[2]["title"], "Jazz");
  EXPECT_EQ(saved.value[2]["radio"], true);

  // The same digits as a string: a playlist file called "12" (none here).
  Answer file = list_songs("12");
  // The string is opened as a path, so the error starts with the text as given.
  ASSERT_TRUE(file.is_error());
  EXPECT_EQ(file.error, "12: No such file or directory (os error 2)");

  // An id without a list: no songs.
  Answer none = list_songs(4242);
  ASSERT_FALSE(none.is_error());
  EXPECT_EQ(none.value, json::array());
}

TEST_F(Lists, APlaylistFileGetsTheLibrarysNames) {
  const auto music = dir / "music";
  qfix::write_wav(music / "a.wav", 80);
  qfix::write_wav(music / "Artist - b.wav", 80);
  // The three entries are a plain name, a name with its own title and length, and a file that does
  // not exist. They are relative to the playlist's folder.
  testsupport::write_file(music / "mix.m3u", "#EXTM3U\na.wav\n#EXTINF:7,Named\nArtist - b.wav\nmissing.wav\n");
  // Keyed by the full path, which the playlist's "a.wav" has to be resolved to before the
  // library's names can match.
  qfix::add_track(*lib, (music / "a.wav").string(), "Library A", "Lib Artist", 3.0);

  Answer a = list_songs((music / "mix.m3u").string());
  ASSERT_FALSE(a.is_error()) << a.error;
  ASSERT_EQ(a.value.size(), 3u);
  EXPECT_EQ(a.value[0]["title"], "Library A");
  EXPECT_EQ(a.value[0]["artist"], "Lib Artist");
  EXPECT_EQ(a.value[0]["duration"], 3.0);
  // This file has no library row, so the title and the 7 seconds of its #EXTINF line stand.
  EXPECT_EQ(a.value[1]["title"], "Named");
  EXPECT_EQ(a.value[1]["duration"], 7.0);
  // A missing file keeps its place and its number instead of being dropped.
  EXPECT_EQ(a.value[2]["id"], 2);
  EXPECT_EQ(a.value[2]["missing"], true);
}

TEST_F(Lists, ReferencesOfNeitherFormAreRefused) {
  // 12.0 and 1e2 are whole numbers in value but parse as floating point. 9223372036854775808 is
  // one more than int64_t can hold, and 18446744073709551616 is one more than uint64_t can hold.
  for (const char* text : {"12.0", "1e2", "1.5", "9223372036854775808", "18446744073709551616", "true", "false",
                           "null", "[]", "[12]", "{}", "{\"id\":12}"}) {
    Answer a = list_songs(json::parse(text));
    ASSERT_TRUE(a.is_error()) << text;
    EXPECT_EQ(a.error,
              "invalid args `list` for command `list_songs`: data did not match any variant of untagged enum ListRef")
        << text;
  }
  Answer missing = app->call(table, "list_songs", json::object());
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error,
            "invalid args `list` for command `list_songs`: command list_songs missing required key list");
}

TEST_F(Lists, PathsWithNulNameNoPlaylist) {
  const auto music = dir / "music";
  testsupport::write_file(music / "a.m3u", "#EXTM3U\n");
  // The explicit length 5 keeps the NUL and the ".pls" after it. Cut at the NUL, the path would
  // name a.m3u, which exists, so only a check of the whole string gives "No such file".
  Answer a = list_songs((music / "a.m3u").string() + std::string("\0.pls", 5));
  ASSERT_TRUE(a.is_error());
  EXPECT_NE(a.error.find("No such file or directory (os error 2)"), std::string::npos) << a.error;
}

TEST_F(Lists, GatheringReportsTheFirstPlaylistProblemOnlyWhenNothingWasFound) {
  const auto music = dir / "music";
  testsupport::write_file(music / "lists" / "only.m3u", "#EXTM3U\n");
  qfix::write_wav(music / "song.wav", 80);
  const std::string absent = (music / "absent.m3u").string();
  // The expected text comes from playlist::open itself, so this test does not fix its wording. The
  // file is never created, which is what makes the error present to dereference.
  const std::string absent_text = *playlist::open(absent).error;

  struct Case {
    std::vector<std::string> paths;
    std::string error;  // empty: songs found
    size_t songs = 0;
  };
  // With two absent playlists the first one's error is reported. With one absent playlist and one
  // song, the song is returned and the error is left out.
  const Case cases[] = {
      {{}, "No music found there"},
      {{(music / "lists").string()}, "No music found there"},  // playlists in folders are not opened
      {{absent, (music / "absent.pls").string()}, absent_text},
      {{absent, (music / "song.wav").string()}, "", 1},
  };
  for (const auto& c : cases) {
    auto got = commands::gather(*app, c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->songs.size(), c.songs);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}
