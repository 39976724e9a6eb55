// Revealing files and opening web pages over a recording launcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/shell.h"
#include "platform/launch.h"
#include "support/fake_app.h"
#include "support/support.h"

namespace fs = std::filesystem;
using testsupport::RecordingLauncher;

TEST(Reveal, ChecksThePathThenAsksTheFileManager) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "song.mp3", "x");
  fs::create_symlink(dir / "gone.mp3", dir / "dangling");
  fs::create_directories(dir / "folder");
  const std::string gone = "that file is not there any more";

  RecordingLauncher l;
  EXPECT_EQ(platform::reveal(l, (dir / "deleted.mp3").string()).error(), gone);
  EXPECT_EQ(platform::reveal(l, (dir / "dangling").string()).error(), gone);
  EXPECT_EQ(platform::reveal(l, "").error(), gone);
  EXPECT_EQ(platform::reveal(l, (dir / "song.mp3").string() + std::string("\0x", 2)).error(), gone);
  EXPECT_EQ(platform::reveal(l, (dir / "song.mp3/inner").string()).error(), gone);  // ENOTDIR
  EXPECT_TRUE(l.calls().empty());

  ASSERT_TRUE(platform::reveal(l, (dir / "song.mp3").string()));
  ASSERT_TRUE(platform::reveal(l, (dir / "folder").string() + "/"));
  auto calls = l.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "show_items");
  EXPECT_EQ(calls[0].uri, "file://" + (dir / "song.mp3").string());
  EXPECT_EQ(calls[1].uri, "file://" + (dir / "folder").string());
}

TEST(Reveal, FallsBackToOpeningTheFolder) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a b#.mp3", "x");
  RecordingLauncher l;
  l.show_items_error = "no file manager";
  ASSERT_TRUE(platform::reveal(l, (dir / "a b#.mp3").string()));
  auto calls = l.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].uri, "file://" + (dir / "a%20b%23.mp3").string());
  EXPECT_EQ(calls[1].what, "open_uri");
  EXPECT_EQ(calls[1].uri, "file://" + dir.path().string());
  // Only a failure of the fallback is an error.
  l.open_uri_error = "Failed to launch";
  EXPECT_EQ(platform::reveal(l, (dir / "a b#.mp3").string()).error(), "Failed to launch");
}

TEST(OpenUrl, OnlyWebAddresses) {
  RecordingLauncher l;
  for (const char* bad : {"file:///etc/passwd", "-x", "javascript:alert(1)", "", "/usr/share/applications/x.desktop",
                          "ftp://example.org/", "http://", "vantu-radio://s/1"})
    EXPECT_EQ(platform::open_url(l, bad).error(), "Only web addresses can be opened.") << bad;
  EXPECT_TRUE(l.calls().empty());
  ASSERT_TRUE(platform::open_url(l, "https://example.org/search?q=a%20b"));
  ASSERT_TRUE(platform::open_url(l, "HTTP://example.org"));
  auto calls = l.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].uri, "https://example.org/search?q=a%20b");
}

TEST(RevealFile, CommandAnswersNullOrTheText) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "x.flac", "x");
  auto app = testsupport::FakeApp::create();
  commands::Table t;
  commands::register_shell_commands(t);
  auto ok = app->call(t, "reveal_file", {{"path", (dir / "x.flac").string()}});
  EXPECT_FALSE(ok.is_error());
  EXPECT_EQ(ok.value, nullptr);
  EXPECT_EQ(app->call(t, "reveal_file", {{"path", (dir / "y.flac").string()}}).error, "that file is not there any more");
  EXPECT_EQ(app->call(t, "reveal_file", {{"path", 5}}).error,
            "invalid args `path` for command `reveal_file`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(app->launcher_.calls().size(), 1u);
}
