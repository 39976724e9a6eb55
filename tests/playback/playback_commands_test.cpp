// Playback commands that need no running engine, through the dispatcher.
#include <gtest/gtest.h>

#include "audio/eqf.h"
#include "commands/playback.h"
#include "commands/table.h"
#include "support/fake_app.h"
#include "support/support.h"

namespace {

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
    EXPECT_EQ(a.error.rfind("Could not save " + c.path + ": ", 0), 0u) << a.error;
    EXPECT_NE(a.error.find(c.reason), std::string::npos) << a.error;
  }
}

TEST_F(PlaybackCommands, EqExportRefusesMalformedPresets) {
  auto a = app->call(table, "eq_export", {{"path", "/tmp/x.eqf"}, {"presets", {{{"name", "A"}}}}});
  ASSERT_TRUE(a.is_error());
  EXPECT_EQ(a.error.rfind("invalid args `presets` for command `eq_export`: ", 0), 0u) << a.error;
  a = app->call(table, "eq_export", {{"presets", nlohmann::json::array()}});
  EXPECT_EQ(a.error.rfind("invalid args `path` for command `eq_export`", 0), 0u) << a.error;
}

}  // namespace
