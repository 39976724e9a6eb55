// The queue commands through the dispatcher against a real engine.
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

// Runs queue commands against a Program that holds the engine, settings, library and command table
// in a temporary folder. Commands send edits that the engine applies later, so the helpers wait
// with settle() before anything is compared. A typical test fills the queue, takes the entries'
// ids from the rows, runs commands by id and reads the rows again. Ids belong to entries and not
// to positions, so they stay usable after a move.
struct QueueCommands : testing::Test {
  testsupport::TempDir dir;
  // Comes after `dir`, because it is built from that path and must be destroyed, closing the
  // engine, before the folder goes.
  std::unique_ptr<qrig::Program> p = std::make_unique<qrig::Program>(dir / "data");

  std::string music(const std::string& name) { return (dir / "music" / name).string(); }
  // Puts songs into the queue directly and waits for them.
  void fill(std::vector<Song> songs) {
    // The songs are captured by value, since the engine may run the edit after this call has
    // returned.
    p->engine->edit([songs](Queue& q, uint64_t current) { q.insert(songs, std::nullopt, current); });
    p->settle();
  }
  // Ids come in row order, so after a fill id[i] belongs to the i-th song given.
  std::vector<uint64_t> ids() {
    std::vector<uint64_t> out;
    for (const auto& row : p->ok("queue")) out.push_back(row["id"]);
    return out;
  }
  std::vector<std::string> titles() { return p->column("title"); }
  // Runs the command and checks the version rose by exactly one.
  void edit(const std::string& name, json args = json::object()) {
    // Must be read before the command is sent, as the engine may apply the edit at any moment
    // after that.
    const uint64_t before = p->version();
    EXPECT_EQ(p->ok(name, std::move(args)), nullptr) << name;
    // The command can answer before its edit has run. The empty edit sent by settle() does not
    // raise the version itself, so the exact comparison holds.
    p->settle();
    EXPECT_EQ(p->version(), before + 1) << name;
  }
};

}  // namespace

TEST_F(QueueCommands, EditsChangeTheQueueAndItsVersionByOne) {
  EXPECT_EQ(p->ok("queue"), json::array());
  edit("queue_clear");  // an empty queue still counts the edit

  fill({file_song("/m/b.mp3"), file_song("/m/d.mp3"), file_song("/m/a.mp3"), file_song("/m/c.mp3"),
        file_song("/m/a.mp3")});
  auto id = ids();
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "d", "a", "c", "a"}));

  // Asks for c, b and c again. Each moves once, b before c, to the front of d, a, a.
  edit("queue_move", {{"ids", {id[3], id[0], id[3]}}, {"to", 0}});  // queue order, duplicates collapse
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "d", "a", "a"}));
  // id[1] is still d, although the rows have moved since the ids were taken. Position 99 lies past
  // the end of five rows and means the end.
  edit("queue_move", {{"ids", {id[1]}}, {"to", 99}});
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "a", "a", "d"}));
  edit("queue_sort", {{"by", "title"}});
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "a", "b", "c", "d"}));
  // Turns the present order round and does not sort by anything.
  edit("queue_sort", {{"by", "reverse"}});
  EXPECT_EQ(titles(), (std::vector<std::string>{"d", "c", "b", "a", "a"}));
  // Both a entries have the location /m/a.mp3, so one of them goes.
  edit("queue_remove_duplicates");
  EXPECT_EQ(titles(), (std::vector<std::string>{"d", "c", "b", "a"}));
  edit("queue_remove", {{"ids", {424242}}});  // unknown ids: nothing removed
  EXPECT_EQ(titles().size(), 4u);
  // Taken again because the rows are now d, c, b, a, which makes id[1] the entry c.
  id = ids();
  edit("queue_remove", {{"ids", {id[1], id[1]}}});
  EXPECT_EQ(titles(), (std::vector<std::string>{"d", "b", "a"}));
  id = ids();
  edit("queue_crop", {{"ids", id}});  // every id kept
  EXPECT_EQ(titles().size(), 3u);
  // The rows are d, b, a, so id[2] keeps only a.
  edit("queue_crop", {{"ids", {id[2]}}});
  EXPECT_EQ(titles(), (std::vector<std::string>{"a"}));
  // An empty selection keeps nothing; it is not taken as "leave the queue alone".
  edit("queue_crop", {{"ids", json::array()}});
  EXPECT_EQ(p->ok("queue"), json::array());
}

TEST_F(QueueCommands, LocateRepairsAnEntryWhenTheFileExists) {
  qfix::write_wav(music("found/one.wav"), 8);
  qfix::write_wav(music("found/two.wav"), 8);
  // The lost folder is never created, and the missing flag is set by hand to match.
  Song one = file_song(music("lost/one.wav"));
  one.missing = true;
  Song two = file_song(music("lost/two.wav"));
  two.missing = true;
  fill({one, two});
  const auto id = ids();
  // Only the first entry is named, but both files lie in the found folder, so the second entry is
  // repaired in the same edit and the version rises once.
  edit("queue_locate", {{"id", id[0]}, {"path", music("found/one.wav")}});
  auto rows = p->ok("queue");
  EXPECT_EQ(rows[0]["location"], music("found/one.wav"));
  // The page gets each row's keys in their own order.
  const std::string wire = p->call("queue").wire;
  // rfind with position 0 matches only at the start, so this compares a prefix.
  EXPECT_EQ(wire.rfind(R"([{"id":)" + std::to_string(id[0]) + R"(,"title":"one","artist":"","duration":null,"radio":false,"missing":false,"location":")" +
                           music("found/one.wav") + "\"}",
                       0),
            0u)
      << wire;
  EXPECT_EQ(rows[1]["location"], music("found/two.wav"));  // its sibling found beside it
  EXPECT_EQ(rows[1]["missing"], false);

  // A path holding NUL names no file: nothing changes but the version.
  edit("queue_locate", {{"id", id[0]}, {"path", music("found/one.wav") + std::string("\0x", 2)}});
  EXPECT_EQ(p->ok("queue")[0]["location"], music("found/one.wav"));
}

TEST_F(QueueCommands, RepeatAndShuffleChangeTheQueueThenTheSettings) {
  fill({file_song("/m/1.mp3"), file_song("/m/2.mp3"), file_song("/m/3.mp3"), file_song("/m/4.mp3")});
  edit("set_repeat", {{"repeat", "one"}});
  EXPECT_EQ(p->snap().repeat, playlist::model::Repeat::One);
  EXPECT_EQ(p->settings->get("repeat"), "one");

  const auto id = ids();
  p->engine->send(audio::engine::Cmd{audio::engine::Cmd::Jump{id[2]}});
  // The jump is applied on the engine's side, so the shuffle must wait until the snapshot names
  // the third entry as current.
  ASSERT_TRUE(qrig::eventually([&] { return p->snap().id == id[2]; }));
  for (int round = 0; round < 2; ++round) {  // shuffling again while on: current still first
    edit("set_shuffle", {{"on", true}});
    // `order` is the playing order, separate from the rows. It is copied out inside the callback
    // and examined afterwards.
    auto order = p->engine->queue([](const Queue& q) { return q.order; });
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), id[2]);
  }
  EXPECT_EQ(p->settings->get("shuffle"), true);
  EXPECT_EQ(ids(), id);  // rows stay in queue order
  edit("set_shuffle", {{"on", false}});
  EXPECT_EQ(p->settings->get("shuffle"), false);
  EXPECT_FALSE(p->snap().shuffle);
}

TEST_F(QueueCommands, ASettingsFailureIsTheAnswerButTheQueueChanged) {
  testsupport::write_file(dir / "plain", "a file, not a folder");
  // A folder cannot be made below a plain file, so saving fails with error 20, "Not a directory".
  p->settings = std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "plain" / "kOrv" / "settings.json"));
  // p->app was given the earlier settings when the program was built. A new app is needed to pair
  // the same engine with the store that cannot save.
  auto app = testsupport::FakeApp::create();
  app->manage(p->engine);
  app->manage(p->settings);
  const uint64_t before = p->version();
  auto a = app->call(p->table, "set_repeat", {{"repeat", "all"}});
  ASSERT_TRUE(a.is_error());
  EXPECT_EQ(a.error.rfind("could not save settings: ", 0), 0u) << a.error;
  EXPECT_NE(a.error.find("(os error 20)"), std::string::npos) << a.error;
  // The queue edit is sent even though the answer is an error, so the version still has to rise.
  ASSERT_TRUE(p->reaches(before + 1));
  EXPECT_EQ(p->snap().repeat, playlist::model::Repeat::All);
}

TEST_F(QueueCommands, BadArgumentsReachNothing) {
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // Covers an unknown word, a negative number for an unsigned argument, a word in the wrong case
  // and an absent key.
  const Case cases[] = {
      {"queue_sort", {{"by", "name"}},
       "invalid args `by` for command `queue_sort`: unknown variant `name`, expected one of `title`, `artist`, "
       "`path`, `reverse`"},
      {"queue_move", {{"ids", {1}}, {"to", -1}},
       "invalid args `to` for command `queue_move`: invalid value: integer `-1`, expected an unsigned 64-bit "
       "integer"},
      {"set_repeat", {{"repeat", "ONE"}},
       "invalid args `repeat` for command `set_repeat`: unknown variant `ONE`, expected one of `off`, `all`, `one`"},
      {"queue_remove", json::object(),
       "invalid args `ids` for command `queue_remove`: command queue_remove missing required key ids"},
  };
  const uint64_t before = p->version();
  for (const auto& c : cases) EXPECT_EQ(p->fails(c.name, c.args), c.error) << c.name;
  // Without this wait, an edit sent by mistake could still be pending when the version is
  // compared.
  p->settle();
  EXPECT_EQ(p->version(), before);
  EXPECT_TRUE(p->settings->get("repeat").is_null());
}

TEST_F(QueueCommands, RevealFindsFilesAlsoOfRemovedEntries) {
  qfix::write_wav(music("here.wav"), 8);
  qfix::write_wav(music("removed.wav"), 8);
  // deleted.wav is never written, so its entry points to no file.
  fill({file_song(music("here.wav")), file_song(music("removed.wav")), file_song(music("deleted.wav")),
        radio_song("Station", "http://radio.example/s")});
  const auto id = ids();
  edit("queue_remove", {{"ids", {id[1]}}});

  EXPECT_EQ(p->ok("queue_reveal", {{"id", id[0]}}), nullptr);
  EXPECT_EQ(p->ok("queue_reveal", {{"id", id[1]}}), nullptr);
  auto calls = p->app->launcher_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "show_items");
  EXPECT_EQ(calls[0].uri, "file://" + music("here.wav"));
  EXPECT_EQ(calls[1].uri, "file://" + music("removed.wav"));

  EXPECT_EQ(p->fails("queue_reveal", {{"id", id[2]}}), "that file is not there any more");
  EXPECT_EQ(p->fails("queue_reveal", {{"id", id[3]}}), "a radio station has no file");
  // An id that was never given out gets the same answer as a station.
  EXPECT_EQ(p->fails("queue_reveal", {{"id", 424242}}), "a radio station has no file");
  // The refused requests must not have reached the launcher.
  EXPECT_EQ(p->app->launcher_.calls().size(), 2u);
}

TEST_F(QueueCommands, ExportWritesAbsoluteOrRelativePathsAndKeepsOldFilesOnFailure) {
  qfix::write_wav(music("a.wav"), 8);
  qfix::write_wav(music("sub/b.wav"), 8);
  fill({file_song(music("a.wav")), file_song(music("sub/b.wav")), radio_song("Jazz", "http://radio.example/jazz")});

  const auto out = dir / "music" / "out.m3u";
  // The playlist lies in the music folder, so the songs become "a.wav" and "sub/b.wav", while the
  // station keeps its address.
  EXPECT_EQ(p->ok("queue_export", {{"path", out.string()}, {"relative", true}}), nullptr);
  EXPECT_EQ(testsupport::read_file(out),
            "#EXTM3U\n#EXTINF:-1,a\na.wav\n#EXTINF:-1,b\nsub/b.wav\n#EXTINF:-1,Jazz\nhttp://radio.example/jazz\n");
  // Read back, the playlist gives the same entries.
  auto back = playlist::open(out.string());
  ASSERT_TRUE(back.ok()) << *back.error;
  ASSERT_EQ(back.songs.size(), 3u);
  // The relative entry is resolved against the playlist's folder and gives the full path again.
  EXPECT_EQ(back.songs[1].location(), music("sub/b.wav"));

  const auto abs = dir / "elsewhere.m3u";
  EXPECT_EQ(p->ok("queue_export", {{"path", abs.string()}, {"relative", false}}), nullptr);
  // The newlines on both sides make sure that the full path is a whole line.
  EXPECT_NE(testsupport::read_file(abs).find("\n" + music("a.wav") + "\n"), std::string::npos);

  // Through a symbolic link: the file it points to is replaced, the link stays.
  std::filesystem::create_symlink(out, dir / "link.m3u");
  EXPECT_EQ(p->ok("queue_export", {{"path", (dir / "link.m3u").string()}, {"relative", false}}), nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.m3u"));
  // The export through the link used absolute paths, so the file that was relative now equals the
  // absolute one.
  EXPECT_EQ(testsupport::read_file(out), testsupport::read_file(abs));

  // Failures: nothing is created, the old file stays whole.
  const std::string before = testsupport::read_file(out);
  EXPECT_EQ(p->fails("queue_export", {{"path", (dir / "missing" / "x.m3u").string()}, {"relative", false}}),
            "could not save the playlist: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  // Uses the playlist file as if it were a folder, hence error 20 and not 2.
  EXPECT_EQ(p->fails("queue_export", {{"path", (out / "x.m3u").string()}, {"relative", true}}),
            "could not save the playlist: Not a directory (os error 20)");
  // The length 5 keeps the NUL inside the path. Cut there, it would name the existing playlist and
  // overwrite it.
  EXPECT_EQ(p->fails("queue_export", {{"path", out.string() + std::string("\0.m3u", 5)}, {"relative", true}}),
            "could not save the playlist: Invalid argument (os error 22)");
  EXPECT_EQ(testsupport::read_file(out), before);
}

TEST_F(QueueCommands, AfterTheEngineHasEndedEditsAreDroppedAndStillAnswerNull) {
  fill({file_song("/m/1.mp3")});
  // Program's destructor calls close() once more, so a second call has to be harmless.
  p->engine->close();
  const uint64_t before = p->version();
  // The edit() helper cannot be used here: its settle() waits for an edit to run, and a closed
  // engine drops it.
  for (const char* name : {"queue_clear", "queue_remove_duplicates"}) EXPECT_EQ(p->ok(name), nullptr) << name;
  EXPECT_EQ(p->ok("queue_add", {{"paths", {music("x.mp3")}}}), nullptr);
  EXPECT_EQ(p->ok("queue").size(), 1u);  // reads still work
  EXPECT_EQ(p->version(), before);
}
