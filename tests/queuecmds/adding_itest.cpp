// Adding and playing songs through the dispatcher against a real engine and library.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "library/db_songs.h"
#include "playlist/open.h"
#include "rig.h"
#include "support/support.h"

using library::db::file_song;
using library::db::radio_song;
using nlohmann::json;
using playlist::model::Queue;
using playlist::model::Song;

namespace {

// Members are destroyed in reverse order, so the program goes before the temporary folder that
// holds its data. Keep dir declared first, or the folder would vanish under a running program.
struct Adding : testing::Test {
  testsupport::TempDir dir;
  std::unique_ptr<qrig::Program> p = std::make_unique<qrig::Program>(dir / "data");

  std::string music(const std::string& name) { return (dir / "music" / name).string(); }
  std::vector<std::string> titles() { return p->column("title"); }
  // Runs an adding command, waits for what it sent, and answers the version's rise.
  uint64_t adds(const std::string& name, json args) {
    const uint64_t before = p->version();
    EXPECT_EQ(p->ok(name, std::move(args)), nullptr) << name;
    p->settle();
    return p->version() - before;
  }
  // add_track answers nothing, so the id is read back by path through a second connection to the
  // same database file. The path is the key here: use a different one for each track of a test.
  int64_t track(const std::string& path, const std::string& title) {
    qfix::add_track(*p->library, path, title, "", 60.0);
    auto db = library::db::Db::open(p->library->shared()->db_path());
    auto s = db.connection().prepare("SELECT id FROM tracks WHERE path = ?");
    s.bind(1, path);
    EXPECT_TRUE(s.step());
    return s.int64(0);
  }
};

}  // namespace

TEST_F(Adding, QueueAddInsertsAtThePositionOrTheEnd) {
  for (const char* n : {"a", "b", "c", "d"}) qfix::write_wav(music(std::string(n) + ".wav"), 8, std::string("T") + n);
  // A discarded json value stands for leaving "at" out altogether, which an ordinary null could
  // not express: null is passed on as an explicit argument and is a case of its own.
  const auto add = [&](const char* name, json at) {
    json args = {{"paths", {music(std::string(name) + ".wav")}}};
    if (!at.is_discarded()) args["at"] = at;
    return adds("queue_add", args);
  };
  EXPECT_GE(add("a", json(json::value_t::discarded)), 1u);  // absent: the end
  EXPECT_GE(add("b", 0), 1u);
  // Past the end counts as the end: the queue goes from Ta to Tb, Ta with the insertion at 0, then
  // to Tb, Ta, Tc with 99, and null puts Td last.
  EXPECT_GE(add("c", 99), 1u);
  EXPECT_GE(add("d", nullptr), 1u);
  // The names come from the files' tags and may arrive in edits after the insertion, hence the
  // polling here and the "at least 1" in the checks above.
  ASSERT_TRUE(qrig::eventually([&] { return titles() == std::vector<std::string>{"Tb", "Ta", "Tc", "Td"}; }))
      << json(titles()).dump();
}

TEST_F(Adding, GatheringErrorsSendNothing) {
  // The playlist names a song that exists, so the refusal below comes from how a folder is
  // gathered: a playlist file inside it does not count as music.
  testsupport::write_file(dir / "music" / "lists" / "mix.m3u", "#EXTM3U\n" + music("a.wav") + "\n");
  qfix::write_wav(music("a.wav"), 8);
  const uint64_t before = p->version();
  EXPECT_EQ(p->fails("queue_add", {{"paths", {music("lists")}}}), "No music found there");
  EXPECT_EQ(p->fails("queue_add", {{"paths", json::array()}}), "No music found there");
  EXPECT_EQ(p->fails("play_files", {{"paths", {music("lists")}}}), "No music found there");
  // A playlist named directly is opened, and its own error is the answer. The expected text is
  // taken from playlist::open so that the test does not fix the wording twice.
  EXPECT_EQ(p->fails("queue_add", {{"paths", {music("none.pls")}}}), *playlist::open(music("none.pls")).error);
  // Settling first gives a wrongly sent edit the time to land; without it the version could look
  // unchanged too early.
  p->settle();
  EXPECT_EQ(p->version(), before);

  // A playlist problem beside a music file: the song is added.
  EXPECT_GE(adds("queue_add", {{"paths", {music("none.m3u"), music("a.wav")}}}), 1u);
  EXPECT_EQ(p->ok("queue").size(), 1u);
}

TEST_F(Adding, TracksComeInTheOrderOfTheirIds) {
  const int64_t one = track(music("1.wav"), "One");
  const int64_t two = track(music("2.wav"), "Two");
  // No track has the id 9999: it is skipped without an error, and the others keep the order asked
  // for, not the order they were added in. Both songs go in with one insertion, so the version
  // rises by 1.
  EXPECT_EQ(adds("enqueue_tracks", {{"ids", {two, 9999, one}}}), 1u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(adds("enqueue_tracks", {{"ids", {9999}}}), 0u);  // nothing inserted, no new version

  EXPECT_EQ(p->ok("play_tracks", {{"ids", {one, two}}, {"start", 5}}), nullptr);
  p->settle();
  EXPECT_EQ(titles(), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(p->snap().status, audio::engine::Status::Stopped);  // start past the end plays nothing
}

TEST_F(Adding, SavedListsWholeOrAtPositions) {
  qfix::write_wav(music("1.wav"), 8);
  // 2.wav is left out on purpose: its entry must still be queued, and be marked as missing.
  qfix::write_wav(music("3.wav"), 8);
  // Songs with durations: no tags are read, so the versions count only the insertions.
  std::vector<Song> songs = {file_song(music("1.wav")), file_song(music("2.wav")), file_song(music("3.wav"))};
  for (auto& s : songs) s.duration = 1.0;
  const int64_t id = qfix::make_list(*p->library, "L", songs);
  // Positions count from 0 and may repeat, so 2, 0, 2 gives the third song, the first and the
  // third again.
  EXPECT_EQ(adds("list_enqueue", {{"list", id}, {"positions", {2, 0, 2}}}), 1u);
  EXPECT_EQ(titles(), (std::vector<std::string>{"3", "1", "3"}));
  // Position 7 is past the three songs and is dropped. With nothing left to insert, the version
  // stays the same.
  EXPECT_EQ(adds("list_enqueue", {{"list", id}, {"positions", {7}}}), 0u);
  // Null positions mean the whole list. It lands after the three entries already queued, so row 4
  // is the list's second song.
  adds("list_enqueue", {{"list", id}, {"positions", nullptr}});
  const auto rows = p->ok("queue");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4]["title"], "2");
  EXPECT_EQ(rows[4]["missing"], true);  // its file is gone

  // The same digits as text: a playlist file of that name, whose failure is the answer.
  EXPECT_EQ(p->fails("list_enqueue", {{"list", std::to_string(id)}}),
            *playlist::open(std::to_string(id)).error);
  // The list is given as a whole number or as text; 1.5 is neither, so the arguments are refused.
  EXPECT_EQ(p->fails("list_enqueue", {{"list", 1.5}}),
            "invalid args `list` for command `list_enqueue`: data did not match any variant of untagged enum ListRef");

  EXPECT_EQ(p->ok("list_play", {{"list", id}, {"start", 1}}), nullptr);
  // The queue is replaced before the start entry becomes the current one (the output may
  // still be opening in between): wait for both.
  EXPECT_TRUE(qrig::eventually([&] { return p->ok("queue").size() == 3u && p->snap().index == std::optional<size_t>(1); }))
      << p->ok("queue").size() << " entries, index " << (p->snap().index ? std::to_string(*p->snap().index) : "none");
}

TEST_F(Adding, StationsPlayTheirResolvedAddress) {
  json stations = json::array();
  // Spaces around the name are trimmed and the resolved address wins over the listed one. The next
  // station has a blank name and an empty resolved address, so its plain address serves as both
  // title and location.
  stations.push_back({{"name", " Jazz "}, {"url", "http://a.example/listed"}, {"url_resolved", "http://a.example/real"}});
  stations.push_back({{"name", "  "}, {"url", "http://b.example/only"}, {"url_resolved", ""}});
  EXPECT_EQ(adds("enqueue_stations", {{"stations", stations}}), 1u);
  const auto rows = p->ok("queue");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["title"], "Jazz");
  EXPECT_EQ(rows[0]["location"], "http://a.example/real");
  EXPECT_EQ(rows[1]["title"], "http://b.example/only");
  EXPECT_EQ(rows[1]["radio"], true);

  // A record of the wrong shape is refused before anything reaches the engine.
  const uint64_t before = p->version();
  // Only the name has the wrong type, a number for text; the address is well formed. The check
  // compares just the start of the message, leaving the parser's own wording open.
  const auto error = p->fails("enqueue_stations", {{"stations", {{{"name", 5}, {"url", "http://c.example"}}}}});
  EXPECT_EQ(error.rfind("invalid args `stations` for command `enqueue_stations`: ", 0), 0u) << error;
  p->settle();
  EXPECT_EQ(p->version(), before);
}

TEST_F(Adding, TwoHundredFiftyFilesGetTheirNamesInThreeEdits) {
  // Counting from 1000 gives every name four digits, so sorting by name equals sorting by number
  // and row 249 is the last file written. With plain 0 to 249, "10" would sort before "2".
  for (int i = 0; i < 250; ++i) qfix::write_wav(music("many/" + std::to_string(1000 + i) + ".wav"), 80, "Song " + std::to_string(i));
  const uint64_t before = p->version();
  EXPECT_EQ(p->ok("queue_add", {{"paths", {music("many")}}}), nullptr);
  // One insertion, then one edit per chunk of 100, 100 and 50 names.
  ASSERT_TRUE(p->reaches(before + 1));
  ASSERT_TRUE(p->reaches(before + 4));
  // Reaching version 4 proves the edits came; settling and comparing again proves that no further
  // one followed.
  p->settle();
  EXPECT_EQ(p->version(), before + 4);
  const auto rows = p->ok("queue");
  ASSERT_EQ(rows.size(), 250u);
  EXPECT_EQ(rows[0]["title"], "Song 0");
  EXPECT_EQ(rows[249]["title"], "Song 249");
  // 80 frames at 8,000 per second last 0.01 s.
  EXPECT_NEAR(rows[249]["duration"].get<double>(), 0.01, 0.005);
}

TEST_F(Adding, ListSaveReplacesAListOfTheSameNameInAnyCase) {
  // The list starts with one song and the queue gets two, so a count of 2 afterwards shows that
  // the contents were replaced, not appended to, which would give 3.
  const int64_t old = qfix::make_list(*p->library, "My Mix", {file_song("/old.mp3")});
  p->engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/new/1.mp3"), radio_song("R", "http://r.example")}, {}, c); });
  p->settle();
  EXPECT_EQ(p->ok("list_save", {{"name", "  my mix "}}), nullptr);
  auto lists = p->library->lists().saved;
  ASSERT_EQ(lists.size(), 1u);
  // The match ignores case and outer spaces, and the existing list keeps its id and its spelling:
  // saving as "my mix" does not rename "My Mix".
  EXPECT_EQ(lists[0].id, old);
  EXPECT_EQ(lists[0].name, "My Mix");
  EXPECT_EQ(p->library->list_songs(old).size(), 2u);

  EXPECT_EQ(p->ok("list_save", {{"name", " Fresh "}}), nullptr);
  lists = p->library->lists().saved;
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].name, "Fresh");
  EXPECT_EQ(lists[0].count, 2);
}

TEST_F(Adding, ListSaveOfANewNameLeavesNoEmptyListWhenFillingFails) {
  p->engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/new/1.mp3")}, {}, c); });
  p->settle();
  {
    // The trigger is stored in the database itself, so it also acts on the library's own
    // connection after this one closes at the end of the block. It refuses list items but not the
    // list's own row, which makes the save fail halfway.
    auto db = library::db::Db::open(p->library->shared()->db_path());
    db.connection().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON playlist_items BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_EQ(p->fails("list_save", {{"name", "Fresh"}}), "library database: refused");
  // The row created for the new list must be gone again, or the user would see an empty "Fresh".
  EXPECT_TRUE(p->library->lists().saved.empty());
}
