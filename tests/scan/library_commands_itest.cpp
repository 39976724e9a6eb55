// The library's folder and track commands through the dispatcher, on a real library with
// its real worker, scan and watcher.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "commands/library.h"
#include "commands/table.h"
#include "lib/command_table.h"
#include "library/library.h"
#include "support/fake_app.h"
#include "support/support.h"
#include "tags/fixtures.h"

namespace fs = std::filesystem;
using commands::Answer;
using library::Library;
using library::Status;
using nlohmann::json;
using testsupport::write_file;
using namespace std::chrono_literals;

namespace {

struct LibraryFolderCommands : testing::Test {
  testsupport::TempDir dir;
  fs::path music = dir / "Music";
  // Declared before the library, so they outlive its worker, which writes into them until
  // the library is destroyed.
  std::mutex mutex;
  std::vector<Status> seen;  // guarded by mutex
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<Library> lib;
  commands::Table table;

  void SetUp() override {
    fs::create_directories(music);
    music = fs::canonical(music);
    lib = Library::start(dir / "data", [this](const Status& s) {
      std::lock_guard lock(mutex);
      seen.push_back(s);
    });
    app->manage(lib);
    commands::register_library_commands(table);
  }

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
  // Polls "library_status" until the predicate holds (generous deadline).
  json status_when(const std::function<bool(const json&)>& pred) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    json s = ok("library_status");
    while (!pred(s) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      s = ok("library_status");
    }
    EXPECT_TRUE(pred(s)) << s.dump();
    return s;
  }
  json tracks_when(const std::function<bool(const json&)>& pred) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    json t = ok("library_tracks");
    while (!pred(t) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
      t = ok("library_tracks");
    }
    EXPECT_TRUE(pred(t)) << t.dump();
    return t;
  }
  bool any_error() {
    std::lock_guard lock(mutex);
    for (const auto& s : seen) {
      if (!s.error.empty()) return true;
    }
    return false;
  }
};

auto size_is(size_t n) {
  return [n](const json& t) { return t.size() == n; };
}

}  // namespace

// Adding, hiding, rescanning and removing through the commands; each job command answers
// null at once and the outcome shows in the status and the track list.
TEST_F(LibraryFolderCommands, FolderAndTrackCommands) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  tagfix::make_audio(music / "song.mp3", {"-c:a", "libmp3lame", "-b:a", "32k", "-metadata", "title=Song",
                                          "-metadata", "artist=Band", "-metadata", "album_artist=Band"});
  write_file(music / "Other - Name.flac", "not audio");
  status_when([](const json& s) { return s["version"] == 1; });  // the first rescan ended

  EXPECT_EQ(ok("library_add", {{"folders", json::array()}}), nullptr);
  EXPECT_EQ(ok("library_add", {{"folders", {music.string()}}}), nullptr);
  json tracks = tracks_when(size_is(2));
  json s = status_when([](const json& s) { return !s["scanning"].get<bool>() && s["total"] == 2 && s["done"] == 2; });
  EXPECT_EQ(s["folders"], json::parse(R"([{"path":")" + music.string() + R"(","online":true}])"));
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(s["notes"], json::array());
  EXPECT_FALSE(any_error());

  json song, other;
  for (const auto& t : tracks) (t["title"] == "Song" ? song : other) = t;
  EXPECT_EQ(song["path"], (music / "song.mp3").string());
  EXPECT_EQ(song["artist"], "Band");
  EXPECT_EQ(song["albumArtist"], "Band");
  EXPECT_TRUE(song["duration"].is_number());
  EXPECT_EQ(other["title"], "Name");
  EXPECT_EQ(other["artist"], "Other");
  EXPECT_EQ(other["duration"], nullptr);

  // Hiding, also with an id that does not exist: only version grows.
  const uint64_t version = s["version"], lists = s["lists"];
  const int64_t hidden = song["id"];
  EXPECT_EQ(ok("library_hide", {{"ids", {hidden, 987654321}}}), nullptr);
  tracks_when(size_is(1));
  s = status_when([&](const json& s) { return s["version"] == version + 1; });
  EXPECT_EQ(s["lists"], lists);
  EXPECT_EQ(s["error"], "");

  // A hidden track's file can still be shown; a rescan does not bring it back.
  EXPECT_EQ(ok("reveal_track", {{"id", hidden}}), nullptr);
  ASSERT_EQ(app->launcher_.calls().size(), 1u);
  EXPECT_EQ(app->launcher_.calls()[0].what, "show_items");
  EXPECT_NE(app->launcher_.calls()[0].uri.find("song.mp3"), std::string::npos);
  fs::remove(music / "Other - Name.flac");
  const int64_t gone = other["id"];
  EXPECT_EQ(ok("library_rescan"), nullptr);
  tracks_when(size_is(0));
  EXPECT_EQ(fails("reveal_track", {{"id", gone}}), "that song is no longer in the library");

  // A row whose file is missing: the file manager is not asked.
  fs::rename(music / "song.mp3", dir / "song.mp3");
  EXPECT_EQ(fails("reveal_track", {{"id", hidden}}), "that file is not there any more");
  EXPECT_EQ(app->launcher_.calls().size(), 1u);

  // Removing a path that is no library folder still raises lists and version; removing
  // the folder empties the folder list.
  s = ok("library_status");
  EXPECT_EQ(ok("library_remove", {{"folder", (dir / "elsewhere").string()}}), nullptr);
  s = status_when([&](const json& now) {
    return now["lists"] == s["lists"].get<uint64_t>() + 1 && now["version"] > s["version"];
  });
  EXPECT_EQ(s["folders"].size(), 1u);
  EXPECT_EQ(ok("library_remove", {{"folder", music.string()}}), nullptr);
  status_when([](const json& s) { return s["folders"].empty(); });
  EXPECT_FALSE(any_error());
}

// A failing job shows its error in the status, never as the command's answer.
TEST_F(LibraryFolderCommands, JobErrorsGoToTheStatus) {
  EXPECT_EQ(ok("library_add", {{"folders", {(dir / "missing").string(), music.string()}}}), nullptr);
  json s = status_when([](const json& s) { return !s["error"].get<std::string>().empty(); });
  EXPECT_EQ(s["error"], (dir / "missing").string() + ": No such file or directory (os error 2)");
  EXPECT_TRUE(s["folders"].empty());
  EXPECT_EQ(ok("library_rescan"), nullptr);
  status_when([](const json& s) { return s["error"] == ""; });
}

// Arguments are checked before anything is sent.
TEST_F(LibraryFolderCommands, ArgumentsAreReadStrictly) {
  EXPECT_EQ(fails("library_add"), "invalid args `folders` for command `library_add`: command library_add missing required key folders");
  EXPECT_EQ(fails("library_hide", {{"ids", {1.5}}}).rfind("invalid args `ids` for command `library_hide`: ", 0), 0u);
  EXPECT_EQ(fails("library_remove", {{"folder", 3}}).rfind("invalid args `folder` for command `library_remove`: ", 0), 0u);
  EXPECT_EQ(fails("reveal_track", {{"id", "7"}}).rfind("invalid args `id` for command `reveal_track`: ", 0), 0u);
}

TEST(LibraryFolderCommandTable, AllRegistered) {
  const auto& t = korv_lib::command_table();
  for (const char* name : {"library_add", "library_remove", "library_rescan", "library_hide", "library_status",
                           "library_tracks", "reveal_track"})
    EXPECT_TRUE(t.contains(name)) << name;
}

// A library folder on a drive that went away shows offline with the note, and keeps its
// songs; once the drive is back a rescan clears the note.
TEST_F(LibraryFolderCommands, DisconnectedDriveKeepsItsSongs) {
  write_file(music / "Album" / "a.mp3", "x");
  write_file(music / "b.ogg", "x");
  write_file(music / "Album" / "mix.m3u", "a.mp3\n");
  const uint64_t lists = status_when([](const json& s) { return s["version"] == 1; })["lists"];
  EXPECT_EQ(ok("library_add", {{"folders", {music.string()}}}), nullptr);
  tracks_when(size_is(2));
  // The found playlist file raised `lists` once.
  status_when([&](const json& s) { return s["lists"] == lists + 1 && s["total"] == 2 && s["scanning"] == false; });

  fs::rename(music, dir / "unplugged");
  EXPECT_EQ(ok("library_rescan"), nullptr);
  const std::string note = music.string() + ": folder not available (No such file or directory (os error 2))";
  json s = status_when([&](const json& s) { return s["notes"] == json::array({note}); });
  EXPECT_EQ(s["folders"], json::parse(R"([{"path":")" + music.string() + R"(","online":false}])"));
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["lists"], lists + 1);  // the found playlist stays too
  EXPECT_EQ(ok("library_tracks").size(), 2u);

  fs::rename(dir / "unplugged", music);
  EXPECT_EQ(ok("library_rescan"), nullptr);
  s = status_when([](const json& s) { return s["notes"].empty() && s["folders"][0]["online"] == true; });
  EXPECT_EQ(ok("library_tracks").size(), 2u);
}
