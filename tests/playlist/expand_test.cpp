/*
 * Builds small folder trees in a temporary directory, passes paths in them to expand() and checks
 * which songs and errors come back, and in what order. Songs are reduced to plain strings, a URL
 * or a path without the temporary prefix, so the expected lists read like the tree that was
 * written.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "playlist/expand.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace playlist;

namespace {

std::string where(const model::Song& s) {
  return s.item.is_radio() ? s.item.radio_item()->url : s.item.file_item()->path;
}

std::vector<std::string> locations(const Expansion& e, const std::string& strip = "") {
  std::vector<std::string> out;
  for (const auto& s : e.songs) {
    std::string w = where(s);
    if (!strip.empty() && w.rfind(strip, 0) == 0) w = w.substr(strip.size());
    out.push_back(w);
  }
  return out;
}

}  // namespace

TEST(Expand, FoldersInNaturalOrderOfWholePaths) {
  testsupport::TempDir dir;
  const std::string d = dir.path().string();
  for (const char* f : {"A/Track 10.mp3", "A/Track 9.mp3", "A/track 1.flac", "B/b.mp3", "B/Sub/a.mp3",
                        "B/c.mp3", "B/.hidden.mp3", "B/.cache/x.mp3", "B/Project.logicx/y.mp3",
                        "B/Sub/list.m3u", "C/list.m3u", "C/cover.jpg", "Photos.photoslibrary/p.mp3"})
    testsupport::write_file(dir / f, "x");
  // Replaces the "x" written above with a real entry. Were lists inside folders opened, Sub/a.mp3
  // would turn up twice below.
  testsupport::write_file(dir / "B/Sub/list.m3u", "a.mp3\n");

  EXPECT_EQ(locations(expand({d + "/A"}), d + "/A/"),
            (std::vector<std::string>{"track 1.flac", "Track 9.mp3", "Track 10.mp3"}));
  // "Sub/a.mp3" comes last because whole paths are compared without regard to case, and s follows
  // c; files do not go ahead of folders as such.
  EXPECT_EQ(locations(expand({d + "/B"}), d + "/B/"),
            (std::vector<std::string>{"b.mp3", "c.mp3", "Sub/a.mp3"}));
  auto only_lists = expand({d + "/C"});
  EXPECT_TRUE(only_lists.songs.empty());
  EXPECT_TRUE(only_lists.errors.empty());
  // A dropped package folder is walked whatever its name.
  EXPECT_EQ(locations(expand({d + "/Photos.photoslibrary"}), d + "/"),
            std::vector<std::string>{"Photos.photoslibrary/p.mp3"});
  for (const auto& s : expand({d + "/A"}).songs) EXPECT_FALSE(s.missing);
  EXPECT_EQ(expand({d + "/A"}).songs[2].title, "Track 10");
  EXPECT_TRUE(expand({}).songs.empty());
}

TEST(Expand, MixedInputKeepsInputOrderAndCollectsErrors) {
  testsupport::TempDir dir;
  const std::string d = dir.path().string();
  testsupport::write_file(dir / "one.mp3", "x");
  testsupport::write_file(dir / "Folder/f.ogg", "x");
  testsupport::write_file(dir / "list.m3u", "#EXTINF:5,From - List\nhttp://radio/x\none.mp3\n");
  testsupport::write_file(dir / "live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n");
  testsupport::write_file(dir / "song.wma", "x");
  fs::create_symlink(dir / "Folder", dir / "linked");
  fs::create_symlink(dir / "one.mp3", dir / "linked.mp3");

  // Eleven inputs give seven songs and two errors. The list yields two songs, the repeated one.mp3
  // is kept, and song.wma, the linked folder and README vanish without an error.
  auto e = expand({d + "/one.mp3", d + "/live.m3u8", d + "/Folder", d + "/list.m3u", d + "/song.wma",
                   d + "/gone.mp3", d + "/gone.pls", d + "/one.mp3", d + "/linked", d + "/linked.mp3",
                   d + "/README"});
  EXPECT_EQ(locations(e, d + "/"),
            (std::vector<std::string>{"one.mp3", "Folder/f.ogg", "http://radio/x", "one.mp3", "gone.mp3",
                                      "one.mp3", "linked.mp3"}));
  ASSERT_EQ(e.errors.size(), 2u);
  EXPECT_EQ(e.errors[0], "live.m3u8: that is a live stream, not a playlist");
  EXPECT_EQ(e.errors[1], "gone.pls: No such file or directory (os error 2)");
  EXPECT_EQ(e.songs[2].title, "From - List");  // a radio entry is named, never split
  // This one.mp3 came from list.m3u and was found relative to the list's own folder.
  EXPECT_FALSE(e.songs[3].missing);
  EXPECT_TRUE(e.songs[4].missing);
  EXPECT_FALSE(e.songs[6].missing);
}
