// Playback commands through the dispatcher.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "audio/eqf.h"
#include "commands/playback.h"
#include "commands/table.h"
#include "support/fake_app.h"
#include "support/support.h"
#include "engine_rig.h"
#include "settings/settings.h"

namespace {

// Runs the playback commands by name through the command table, with JSON arguments, and checks
// both the answers and what they leave behind. The first fixture has an app with no managed state,
// which is enough for the fixed answers and the equalizer export. The second adds a real engine
// and a settings store, so a command's effect is read back from the engine's snapshot, its meters
// or the settings file. Engine commands take effect on another thread, so those tests render and
// poll until the expected state appears.
class PlaybackCommands : public ::testing::Test {
 protected:
  void SetUp() override { commands::register_playback_commands(table); }
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  commands::Table table;
};

TEST_F(PlaybackCommands, OutputsThatDoNotExistHereAnswerTheirFixedValues) {
  auto route = app->call(table, "output_route");
  EXPECT_EQ(route.value, (nlohmann::json{{"airplay", false}, {"name", ""}, {"tv", false}, {"detail", ""}}));
  nlohmann::ordered_json ordered = commands::Route{};
  EXPECT_EQ(ordered.dump(), R"({"airplay":false,"name":"","tv":false,"detail":""})");
  EXPECT_EQ(app->call(table, "tv_check").value, "");
  EXPECT_EQ(app->call(table, "next_sound_mode").value, "");
  auto picker = app->call(table, "airplay_picker");
  EXPECT_FALSE(picker.is_error());
  EXPECT_EQ(picker.value, nullptr);
}

nlohmann::json preset_json(const std::string& name, float preamp, float band0) {
  audio::eq::Preset p;
  p.name = name;
  p.preamp = preamp;
  p.bands[0] = band0;
  return p;
}

// The file is 31 bytes plus 268 for each preset, here 567. Levels are stored in coarse steps, so 6
// reads back as 5.9 and -3 as -2.9, while 20 is first limited to 12.
TEST_F(PlaybackCommands, EqExportWritesALibraryFileThatReadsBack) {
  testsupport::TempDir dir;
  const auto path = (dir / "current.eqf").string();
  testsupport::write_file(path, "old content that is replaced");
  auto a = app->call(table, "eq_export",
                     {{"path", path}, {"presets", {preset_json("Current", 6, 8), preset_json("Second", -3, 20)}}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.value, nullptr);
  const auto bytes = testsupport::read_file(path);
  EXPECT_EQ(bytes.size(), 31u + 2 * 268u);
  const auto back = audio::eq::eqf::read(bytes);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "Current");
  EXPECT_FLOAT_EQ(back[0].preamp, 5.9f);
  EXPECT_FLOAT_EQ(back[0].bands[0], 8.2f);
  EXPECT_FLOAT_EQ(back[1].bands[0], 12.0f);
  EXPECT_FLOAT_EQ(back[1].preamp, -2.9f);
}

// The three paths go through a regular file, through a folder that does not exist, and to a folder
// itself, so each fails with a different system error.
TEST_F(PlaybackCommands, EqExportFailuresNameThePath) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "file", "x");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {(dir / "file" / "x.eqf").string(), "Not a directory"},
      {(dir / "missing" / "x.eqf").string(), "No such file or directory"},
      {dir.path().string(), "Is a directory"},
  };
  for (const auto& c : cases) {
    auto a = app->call(table, "eq_export", {{"path", c.path}, {"presets", {preset_json("A", 0, 0)}}});
    ASSERT_TRUE(a.is_error()) << c.path;
    // A search that may only start at position 0 is a prefix test; the system's reason after it is
    // checked separately.
    EXPECT_EQ(a.error.rfind("Could not save " + c.path + ": ", 0), 0u) << a.error;
    EXPECT_NE(a.error.find(c.reason), std::string::npos) << a.error;
  }
}

TEST_F(PlaybackCommands, EqExportThatFailsLeavesTheOldFileWhole) {
  testsupport::TempDir dir;
  const auto path = (dir / "mine.eqf").string();
  const std::string old(5000, 'x');
  testsupport::write_file(path, old);
  // A file-size limit below the new file's 299 bytes makes the write fail part-way.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error the command can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be set
  // again without privileges.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto a = app->call(table, "eq_export", {{"path", path}, {"presets", {preset_json("A", 0, 0)}}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the signal's handling belong to the whole process, so both are put back before
  // the answer is checked; a failing ASSERT would leave the test early, and reading or writing
  // files later would suffer.
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(a.is_error());
  EXPECT_EQ(a.error, "Could not save " + path + ": File too large (os error 27)");
  EXPECT_EQ(testsupport::read_file(path), old);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST_F(PlaybackCommands, EqExportRefusesMalformedPresets) {
  // A preset with only a name lacks its levels, so the argument is refused while it is being
  // converted. The second call leaves out the path and must name that argument instead.
  auto a = app->call(table, "eq_export", {{"path", "/tmp/x.eqf"}, {"presets", {{{"name", "A"}}}}});
  ASSERT_TRUE(a.is_error());
  EXPECT_EQ(a.error.rfind("invalid args `presets` for command `eq_export`: ", 0), 0u) << a.error;
  a = app->call(table, "eq_export", {{"presets", nlohmann::json::array()}});
  EXPECT_EQ(a.error.rfind("invalid args `path` for command `eq_export`", 0), 0u) << a.error;
}

}  // namespace

// The commands against a real engine on the manual output backend.
namespace {

using audio::engine::Status;
using playback_rig::eventually;
using playback_rig::Rig;

// Adds a running engine with three queued files and nothing playing, so each test starts from
// Stopped and picks its own entry.
class EngineCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    commands::register_playback_commands(table);
    // The app gets a copy of the handle, not a second engine: what a command does through it shows
    // up in the rig's snapshot.
    app->manage(std::make_shared<audio::engine::Engine>(rig.engine));
    app->manage(std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "settings.json")));
    // Ten minutes of audio each (48000 * 600 frames), so no file runs out while a test is
    // rendering.
    for (const char* name : {"/m/a.wav", "/m/b.wav", "/m/c.wav"}) (*rig.files)[name] = {48000 * 600, 0.25f, 600.0};
    rig.engine.send({audio::engine::Cmd::Replace{{playlist::model::Song::file("/m/a.wav"),
                                                  playlist::model::Song::file("/m/b.wav"),
                                                  playlist::model::Song::file("/m/c.wav")},
                                                 99}});  // past the end: nothing starts
    // The queue is replaced on the engine's side after `send` returns, so the ids can only be read
    // once all three entries are there.
    ASSERT_TRUE(eventually([&] { return rig.snap().count == 3; }));
    // The engine hands out the ids; tests use these copies rather than assume their values.
    ids = rig.engine.queue([](const playlist::model::Queue& q) {
      std::vector<uint64_t> out;
      for (const auto& e : q.entries) out.push_back(e.id);
      return out;
    });
  }
  commands::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return app->call(table, name, std::move(args));
  }
  void expect_null(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    EXPECT_EQ(a.value, nullptr) << name;
  }
  // Playback advances only as buffers are rendered, so waiting for a status has to drive the
  // output as well.
  bool reaches(Status s) {
    return rig.render_until([&] { return rig.snap().status == s; });
  }

  // Members are destroyed in reverse order: the app drops its engine handle and settings first,
  // then the rig closes the engine, and the folder goes last.
  testsupport::TempDir dir;
  Rig rig;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  commands::Table table;
  std::vector<uint64_t> ids;
};

TEST_F(EngineCommands, StartSteerAndObservePlayback) {
  EXPECT_EQ(rig.snap().status, Status::Stopped);
  expect_null("pause");  // while stopped: nothing
  EXPECT_EQ(rig.snap().status, Status::Stopped);

  expect_null("queue_play", {{"id", ids[1]}});
  ASSERT_TRUE(reaches(Status::Playing));
  EXPECT_EQ(rig.snap().id, ids[1]);
  expect_null("play");  // while playing: nothing
  expect_null("skip", {{"by", 1}});
  ASSERT_TRUE(rig.render_until([&] { return rig.snap().id == ids[2] && rig.snap().status == Status::Playing; }));
  // From the third entry, two steps back lead to the first.
  expect_null("skip", {{"by", -2}});
  ASSERT_TRUE(rig.render_until([&] { return rig.snap().id == ids[0] && rig.snap().status == Status::Playing; }));

  expect_null("seek", {{"seconds", 42.5}});
  ASSERT_TRUE(rig.render_until([&] {
    auto s = rig.snap();
    return s.status == Status::Playing && s.seconds >= 42.5;
  }));
  // Polling itself moves playback on, by 10 ms for each buffer of 480 frames, so the position is
  // only bounded here and not compared exactly.
  EXPECT_LT(rig.snap().seconds, 100.0);

  expect_null("pause");
  ASSERT_TRUE(reaches(Status::Paused));
  // The same command resumes: `pause` is a toggle while a file is playing or paused.
  expect_null("pause");
  ASSERT_TRUE(reaches(Status::Playing));
  expect_null("stop");
  ASSERT_TRUE(reaches(Status::Stopped));
  EXPECT_EQ(rig.snap().seconds, 0.0);
  expect_null("play");  // restarts the heard entry
  ASSERT_TRUE(reaches(Status::Playing));
  EXPECT_EQ(rig.snap().id, ids[0]);

  auto snap = call("snapshot");
  ASSERT_FALSE(snap.is_error()) << snap.error;
  EXPECT_EQ(snap.value["id"], ids[0]);
  EXPECT_EQ(snap.value["count"], 3);
  EXPECT_EQ(snap.value["status"], "playing");
  EXPECT_EQ(snap.value["device"], "Test Output (48000 Hz)");
}

TEST_F(EngineCommands, VolumeAndBalanceAreStoredWithinTheirRanges) {
  const struct {
    const char* command;
    const char* key;
    double given;
    double stored;
  } cases[] = {{"set_volume", "volume", 2, 1},       {"set_volume", "volume", -1, 0},
               {"set_volume", "volume", 0.3, 0.3},   {"set_balance", "balance", -2, -1},
               {"set_balance", "balance", 0.5, 0.5}, {"set_balance", "balance", 7, 1}};
  for (const auto& c : cases) {
    expect_null(c.command, {{c.key, c.given}});
    nlohmann::json snap = rig.snap();
    // Values outside the range land on its nearest end, so volume 2 becomes 1 and balance -2
    // becomes -1. The 0.3 compares equal although the engine holds a float, because the JSON
    // carries the short decimal.
    EXPECT_EQ(snap[c.key], c.stored) << c.command << " " << c.given;
  }
  // The last volume set was 0.3 and the gain is its square, 0.3 * 0.3 = 0.09.
  EXPECT_FLOAT_EQ(rig.engine.shared()->meters->gain.load(), 0.09f);
}

// The cases cover a missing key, a wrong type, a negative or fractional id, a step too large for
// 32 bits, and an equalizer object with fields left out.
TEST_F(EngineCommands, ArgumentErrorsEndTheCallBeforeAnyWork) {
  const struct {
    const char* command;
    nlohmann::json args;
    const char* error;
  } cases[] = {
      {"queue_play", {{"id", -1}}, "invalid args `id` for command `queue_play`: "},
      {"queue_play", {{"id", 1.5}}, "invalid args `id` for command `queue_play`: "},
      {"queue_play", nlohmann::json::object(), "invalid args `id` for command `queue_play`: "},
      {"skip", {{"by", "1"}}, "invalid args `by` for command `skip`: "},
      {"skip", {{"by", 3000000000LL}}, "invalid args `by` for command `skip`: "},
      {"seek", {{"seconds", nullptr}}, "invalid args `seconds` for command `seek`: "},
      {"set_volume", {{"level", 0.5}}, "invalid args `volume` for command `set_volume`: "},
      {"set_balance", {{"balance", true}}, "invalid args `balance` for command `set_balance`: "},
      {"eq_set", {{"eq", {{"on", true}}}, {"save", false}}, "invalid args `eq` for command `eq_set`: "},
      {"eq_set", {{"eq", nlohmann::json(audio::eq::Settings{})}}, "invalid args `save` for command `eq_set`: "},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    ASSERT_TRUE(a.is_error()) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << a.error;
  }
  // None of the refused calls may have reached the engine, so it still has its starting status and
  // volume.
  auto s = rig.snap();
  EXPECT_EQ(s.status, Status::Stopped);
  EXPECT_EQ(s.volume, 0.7f);
}

// A command's engine is looked up like an argument, so a missing one is reported in the same form,
// under the name `engine`.
TEST_F(EngineCommands, CommandsWithoutAnEngineNameIt) {
  auto bare = testsupport::FakeApp::create();
  auto a = bare->call(table, "play");
  EXPECT_EQ(a.error, "invalid args `engine` for command `play`: state not registered");
}

TEST_F(EngineCommands, EqSetAppliesAndStoresOnlyWhenAsked) {
  auto settings = app->state<settings::Settings>();
  // Preamp 20 and band -30 lie outside the range and are clamped to 12 and -12; the band at 8.2 is
  // within it and stays.
  audio::eq::Settings wild{true, 20, {-30, 8.2f, 0, 0, 0, 0, 0, 0, 0, 3}};
  expect_null("eq_set", {{"eq", wild}, {"save", false}});
  const auto clamped = wild.clamped();
  EXPECT_EQ(rig.snap().eq, clamped);
  EXPECT_FLOAT_EQ(rig.engine.shared()->meters->preamp.load(), 12);
  EXPECT_TRUE(rig.engine.shared()->meters->eq_on.load());
  // Without `save` the engine has the new values, but the store has no "eq" key and no file has
  // been written.
  EXPECT_EQ(settings->get("eq"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

  expect_null("eq_set", {{"eq", wild}, {"save", true}});
  EXPECT_EQ(settings->get("eq"), nlohmann::json(clamped));
  const auto file = nlohmann::json::parse(testsupport::read_file(dir / "settings.json"));
  EXPECT_EQ(file["eq"]["preamp"], 12.0);
  EXPECT_EQ(file["eq"]["bands"][0], -12.0);
  // The file holds 8.2 itself, not the longer digits a float gives when widened to a double.
  EXPECT_EQ(file["eq"]["bands"][1], 8.2);
}

TEST_F(EngineCommands, EqSetAppliesEvenWhenTheSettingsCannotBeSaved) {
  testsupport::write_file(dir / "blocker", "a file where a folder should be");
  auto broken = testsupport::FakeApp::create();
  broken->manage(std::make_shared<audio::engine::Engine>(rig.engine));
  // A regular file stands where the settings folder should be, so loading still gives a usable
  // store but saving to it fails.
  broken->manage(std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "blocker" / "settings.json")));
  audio::eq::Settings eq{true, -3, {}};
  auto a = broken->call(table, "eq_set", {{"eq", eq}, {"save", true}});
  ASSERT_TRUE(a.is_error());
  EXPECT_EQ(a.error.rfind("could not save settings: ", 0), 0u) << a.error;
  // The engine is changed even though the command answers with an error, so a failed save does not
  // undo what the user hears. These values are within range and come back unclamped.
  EXPECT_EQ(rig.snap().eq, eq);
}

}  // namespace
