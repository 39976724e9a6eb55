// The saved-list and EQ preset commands through the dispatcher, on a real library.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "audio/eqf.h"
#include "commands/eq_presets.h"
#include "commands/library_events.h"
#include "commands/saved_lists.h"
#include "commands/table.h"
#include "library/db_songs.h"
#include "library/library.h"
#include "support/fake_app.h"
#include "support/support.h"

using commands::Answer;
using library::Library;
using library::db::Db;
using library::db::file_song;
using library::db::radio_song;
using nlohmann::json;

namespace {

// Every test gets its own directory, app and running library. Commands go through the dispatcher,
// and their effects are checked through the library or a second connection to the same database
// file. dir is declared first and so destroyed last, after the app and lib have let go of the
// library that keeps its files there.
struct LibraryCommands : testing::Test {
  testsupport::TempDir dir;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<Library> lib;
  commands::Table table;

  void SetUp() override {
    lib = Library::start(dir / "data", [](const library::Status&) {});
    // The app must hold the library before any command runs, since handlers get their state from
    // the app.
    app->manage(lib);
    commands::register_saved_list_commands(table);
    commands::register_eq_preset_commands(table);
  }

  // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value;
  // after a failure the test goes on.
  json ok(const std::string& name, json args = json::object()) {
    Answer a = app->call(table, name, std::move(args));
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    return a.value;
  }
  std::string fails(const std::string& name, json args = json::object()) {
    Answer a = app->call(table, name, std::move(args));
    EXPECT_TRUE(a.is_error()) << name << " answered " << a.value.dump();
    return a.error;
  }
  // Creates the list without going through the commands under test. The edit raises the library's
  // lists counter by one, so tests read their starting value after the setup.
  int64_t make_list(const std::string& name, std::vector<playlist::model::Song> songs) {
    return lib->edit_lists([&](Db& db) {
      auto id = db.create_list(name);
      db.set_list_songs(id, songs);
      return id;
    });
  }
  std::vector<std::string> titles(int64_t id) {
    std::vector<std::string> out;
    for (const auto& s : lib->list_songs(id)) out.push_back(s.title);
    return out;
  }
  // Writes the track straight into the library's database over its own connection, so no scan is
  // needed and the path need not exist on disk. The id is then looked up by path.
  int64_t add_track(const std::string& path, const std::string& title) {
    Db db = Db::open(dir / "data" / "korv.db");
    library::db::Scanned r;
    r.path = path;
    r.title = title;
    db.save({r});
    auto s = db.connection().prepare("SELECT id FROM tracks WHERE path = ?");
    s.bind(1, path);
    EXPECT_TRUE(s.step());
    return s.int64(0);
  }
};

}  // namespace

// The JSON type alone decides what a reference is: an integer is an id, even a negative one, and
// text is a path, even when it looks like a number.
TEST(ListRefReader, IdsPathsAndRefusals) {
  using commands::ListRef;
  EXPECT_EQ(commands::read<ListRef>(json(7)), ListRef{int64_t{7}});
  EXPECT_EQ(commands::read<ListRef>(json(-3)), ListRef{int64_t{-3}});
  EXPECT_EQ(commands::read<ListRef>(json("7")), ListRef{std::string("7")});
  // The largest int64_t is still an id. One more, the last entry of the list below, is refused
  // instead of wrapping to a negative id.
  EXPECT_EQ(commands::read<ListRef>(json(9223372036854775807ll)), ListRef{int64_t{9223372036854775807ll}});
  for (const json& bad : {json(7.5), json(true), json(nullptr), json::array(), json::object(),
                          json(9223372036854775808ull)}) {
    try {
      commands::read<ListRef>(bad);
      ADD_FAILURE() << bad.dump() << " was read";
    } catch (const commands::ArgError& e) {
      EXPECT_STREQ(e.what(), "data did not match any variant of untagged enum ListRef");
    }
  }
}

// Both halves come back sorted by name, not in the order they were made: "b" was created before
// "A", and z.m3u was given before B.pls.
TEST_F(LibraryCommands, ListsAnswersSavedThenFound) {
  make_list("b", {file_song("/x.mp3")});
  make_list("A", {});
  // Goes into the database behind the library's back, so the command has to read the found lists
  // from there to report them.
  Db(Db::open(dir / "data" / "korv.db")).set_found_lists({"/m/z.m3u", "/m/B.pls"});
  json v = ok("lists");
  ASSERT_EQ(v["saved"].size(), 2u);
  EXPECT_EQ(v["saved"][0]["name"], "A");
  EXPECT_EQ(v["saved"][0]["count"], 0);
  EXPECT_EQ(v["saved"][1]["count"], 1);
  EXPECT_EQ(v["found"], json({"/m/B.pls", "/m/z.m3u"}));
}

TEST_F(LibraryCommands, DeleteRenameAndTheListsCounter) {
  const int64_t a = make_list("Mix", {file_song("/a.mp3")});
  const int64_t b = make_list("Other", {});
  // Read after both lists were made, because creating them moved the counter too.
  const auto before = lib->status().lists;

  // The name is stored without the spaces around it.
  EXPECT_EQ(ok("list_rename", {{"id", b}, {"name", "  Mix "}}), nullptr);
  auto listed = ok("lists")["saved"];
  ASSERT_EQ(listed.size(), 2u);  // two lists may share a name
  EXPECT_EQ(listed[0]["name"], "Mix");
  EXPECT_EQ(listed[1]["name"], "Mix");

  EXPECT_EQ(ok("list_delete", {{"id", a}}), nullptr);
  EXPECT_EQ(ok("lists")["saved"].size(), 1u);
  EXPECT_EQ(ok("list_delete", {{"id", 424242}}), nullptr);  // no row, no error
  // Three commands were accepted, one rename and two deletes. The delete that matched no row
  // counts as well.
  EXPECT_EQ(lib->status().lists, before + 3);

  // The argument reader refuses text that looks like a number, so the handler doesn't run and the
  // counter stays put.
  EXPECT_EQ(fails("list_delete", {{"id", "7"}}),
            "invalid args `id` for command `list_delete`: invalid type: string \"7\", expected a signed 64-bit integer");
  EXPECT_EQ(lib->status().lists, before + 3);
}

TEST_F(LibraryCommands, RemoveIgnoresRepeatsAndPositionsPastTheEnd) {
  const int64_t id = make_list("L", {file_song("/one.mp3"), file_song("/two.mp3"), radio_song("", "http://three")});
  // Positions refer to the list as it was before the command. The second 0 therefore doesn't
  // remove "two", which moves up to 0 only afterwards, and 99 matches nothing in a list of three.
  EXPECT_EQ(ok("list_remove", {{"id", id}, {"positions", {0, 0, 99}}}), nullptr);
  // A file without a title shows its name minus the extension, and a radio entry without one shows
  // its address.
  EXPECT_EQ(titles(id), (std::vector<std::string>{"two", "http://three"}));
  // Reads the stored rows to show that positions are numbered from 0 again, with no gap left by
  // the removed song.
  auto s = Db::open(dir / "data" / "korv.db").connection().prepare(
      "SELECT position, title FROM playlist_items WHERE playlist_id = ? ORDER BY position");
  s.bind(1, id);
  std::vector<std::string> rows;
  while (s.step()) rows.push_back(std::to_string(s.int64(0)) + ":" + s.bytes(1));
  // The radio entry is stored again in its read form: its label as title.
  EXPECT_EQ(rows, (std::vector<std::string>{"0:two", "1:http://three"}));
}

TEST_F(LibraryCommands, AddAppendsTracksOrCreatesAList) {
  const int64_t t1 = add_track("/m/1.mp3", "First");
  const int64_t t2 = add_track("/m/2.mp3", "Second");
  const int64_t id = make_list("L", {file_song("/m/old.mp3")});
  // Tracks are added in the order given, t2 before t1, and the unknown 999 is skipped. With an id
  // present, the empty name doesn't matter.
  EXPECT_EQ(ok("list_add", {{"id", id}, {"name", ""}, {"tracks", {t2, 999, t1}}}), nullptr);
  EXPECT_EQ(titles(id), (std::vector<std::string>{"old", "Second", "First"}));

  // A new list from ids of which none exists: created empty, named without the spaces.
  EXPECT_EQ(ok("list_add", {{"id", nullptr}, {"name", " New "}, {"tracks", {998}}}), nullptr);
  auto saved = ok("lists")["saved"];
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1]["name"], "New");
  EXPECT_EQ(saved[1]["count"], 0);

  const auto before = lib->status().lists;
  // No list has the id 5000, so inserting its first item breaks the foreign key; the edit fails as
  // a whole and the counter doesn't move.
  EXPECT_EQ(fails("list_add", {{"id", 5000}, {"name", ""}, {"tracks", {t1}}}),
            "library database: FOREIGN KEY constraint failed");
  EXPECT_EQ(lib->status().lists, before);
}

// Creating the list and filling it must be one transaction: if the list were committed first, a
// failed insert would leave an empty "New" behind.
TEST_F(LibraryCommands, AddToANewListLeavesNoEmptyListWhenFillingFails) {
  const int64_t t1 = add_track("/m/1.mp3", "First");
  // The trigger is stored in the database file, so it also acts on the library's own connection
  // and aborts each insert of a list item.
  Db::open(dir / "data" / "korv.db")
      .connection()
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON playlist_items BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(fails("list_add", {{"id", nullptr}, {"name", "New"}, {"tracks", {t1}}}), "library database: refused");
  EXPECT_EQ(ok("lists")["saved"], json::array());
}

TEST_F(LibraryCommands, PresetsListBuiltinsThenSaved) {
  auto all = ok("eq_presets");
  // The built-in presets fill indexes 0 to 14, so the first saved one appears at 15.
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all[0]["name"], "Flat");
  EXPECT_EQ(all[0]["builtin"], true);

  json mine = {{"name", "Flat 2"}, {"preamp", 1.5}, {"bands", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  EXPECT_EQ(ok("eq_preset_save", {{"preset", mine}}), nullptr);
  json refused = mine;
  refused["name"] = "  rOCK ";
  // The name is trimmed and then compared with the built-in ones regardless of case, and the
  // message quotes it trimmed but in the caller's spelling.
  EXPECT_EQ(fails("eq_preset_save", {{"preset", refused}}),
            "\u201crOCK\u201d is one of Vantu Radio's own presets. Pick another name.");
  json blank = mine;
  blank["name"] = " ";
  EXPECT_EQ(fails("eq_preset_save", {{"preset", blank}}), "Give the preset a name");
  json bad = mine;
  bad.erase("bands");
  EXPECT_EQ(fails("eq_preset_save", {{"preset", bad}}),
            "invalid args `preset` for command `eq_preset_save`: missing field `bands`");

  json respelled = mine;
  respelled["name"] = "FLAT 2";
  respelled["preamp"] = -2;
  // A name that differs only in case replaces the saved preset, spelling included, so the total
  // stays at 16.
  EXPECT_EQ(ok("eq_preset_save", {{"preset", respelled}}), nullptr);
  all = ok("eq_presets");
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all[15]["name"], "FLAT 2");
  EXPECT_EQ(all[15]["preamp"], -2);
  EXPECT_EQ(all[15]["builtin"], false);

  EXPECT_EQ(ok("eq_preset_delete", {{"name", "Rock"}}), nullptr);  // built-in: nothing to delete
  EXPECT_EQ(ok("eq_presets").size(), 16u);
  // Deleting ignores case too: the stored name is "FLAT 2".
  EXPECT_EQ(ok("eq_preset_delete", {{"name", "flat 2"}}), nullptr);
  EXPECT_EQ(ok("eq_presets").size(), 15u);
}

TEST_F(LibraryCommands, ImportStoresEveryPresetOfTheFile) {
  // All bands are equal, so only the name and preamp tell the presets apart.
  auto p = [](std::string name, float preamp) {
    audio::eq::Preset x;
    x.name = std::move(name);
    x.preamp = preamp;
    x.bands.fill(3);
    return x;
  };
  const auto file = dir / "mine.eqf";
  testsupport::write_file(file, audio::eq::eqf::write({p("Rock", 1), p("Mine", 2), p("mine", -12)}));
  const auto before = lib->status().lists;
  // The answer counts the presets in the file, yet two are stored. "mine" replaces "Mine" because
  // case is ignored and the later one wins, and "Rock" is renamed because a built-in preset has
  // that name. The import is a single edit, so the counter rises by one.
  EXPECT_EQ(ok("eq_import", {{"path", file.string()}}), 3);
  EXPECT_EQ(lib->status().lists, before + 1);
  auto saved = lib->eq_presets();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].name, "mine");
  EXPECT_EQ(saved[0].preamp, -12);
  EXPECT_EQ(saved[1].name, "Rock (imported)");

  testsupport::write_file(dir / "bad.eqf", "not an equalizer file at all, sorry");
  EXPECT_EQ(fails("eq_import", {{"path", (dir / "bad.eqf").string()}}), "This isn't an equalizer preset file (.eqf)");
  const std::string gone = (dir / "gone.eqf").string();
  // The number in the text is the system's errno: ENOENT is 2, and EISDIR in the next case is 21.
  EXPECT_EQ(fails("eq_import", {{"path", gone}}), "Could not read " + gone + ": No such file or directory (os error 2)");
  EXPECT_EQ(fails("eq_import", {{"path", dir.path().string()}}),
            "Could not read " + dir.path().string() + ": Is a directory (os error 21)");
  // A named pipe with no writer is refused at once instead of blocking the worker.
  const std::string pipe = (dir / "pipe.eqf").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(fails("eq_import", {{"path", pipe}}), "Could not read " + pipe + ": not a regular file");
  EXPECT_EQ(lib->eq_presets().size(), 2u);
  EXPECT_EQ(lib->status().lists, before + 1);
}

// Uses no command: the callback given to the library turns each published status into a "library"
// event on the app.
TEST(LibraryEvents, StatusReachesWindowsInOrder) {
  testsupport::TempDir dir;
  auto app = testsupport::FakeApp::create();
  auto lib = std::shared_ptr<Library>(Library::start(dir / "data", commands::library_status_events(app)));
  for (int i = 0; i < 20; ++i) lib->edit_lists([](Db& db) { db.create_list("x"); });
  // A publication may be handed to the worker's thread when it is publishing too.
  auto has_last = [&] {
    for (auto& [name, payload] : app->events()) {
      if (payload["lists"] == 20) return true;
    }
    return false;
  };
  // Waits up to 6000 times 10 ms, one minute. Running out of time isn't reported here but by the
  // checks below.
  for (int i = 0; i < 6000 && !has_last(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<json> payloads;
  for (auto& [name, payload] : app->events()) {
    EXPECT_EQ(name, "library");
    payloads.push_back(payload);
  }
  // A minimum and not an exact count, because the worker may publish statuses of its own between
  // the twenty edits.
  ASSERT_GE(payloads.size(), 20u);
  EXPECT_EQ(payloads.back()["lists"], 20);
  uint64_t last = 0;
  for (const auto& p : payloads) {
    // Equal neighbours are fine, since a status can change in other fields. A lower count would
    // mean that an older status overtook a newer one and windows ended up showing stale data.
    EXPECT_GE(p["lists"].get<uint64_t>(), last);
    last = p["lists"].get<uint64_t>();
  }
  std::vector<std::string> keys;
  for (auto it = payloads.back().begin(); it != payloads.back().end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  // The full set of keys is compared, so adding, renaming or dropping a status field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"done", "error", "folders", "lists", "notes", "scanning", "total", "version"}));
}
