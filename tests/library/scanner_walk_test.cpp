/*
 * Checks how paths are sorted into music, playlists, notes and troubles, first by name alone and
 * then by walking real folders. A walk adds its findings to a Found object that the caller owns,
 * so several walks can share one. Links, pipes and hidden entries are put beside ordinary files to
 * show that they leave no trace, while songs that can't be used leave a note. Results are sorted
 * before comparing wherever the order of a directory listing could matter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "library/scanner_walk.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace library::scanner;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(ScannerNames, ExtensionMusicAndSkip) {
  // A leading dot starts no extension, so ".mp3" is a hidden name and not music. Skipping depends
  // on the name alone, for files and folders alike. Bytes that are not UTF-8 become the
  // replacement character in the name, while the extension is still recognised.
  struct Case {
    std::string path, name, ext;
    bool music, skip;
  } cases[] = {
      {"/m/a.MP3", "a.MP3", "mp3", true, false},
      {"/m/b.Opus", "b.Opus", "opus", true, false},
      {"/m/c.aiff", "c.aiff", "aiff", true, false},
      {"/m/d.wma", "d.wma", "wma", false, false},
      {"/m/mp3", "mp3", "", false, false},
      {"/m/.mp3", ".mp3", "", false, true},
      {"/m/.hidden", ".hidden", "", false, true},
      {"/m/Project.logicx", "Project.logicx", "logicx", false, true},
      {"/m/Photos.PhotosLibrary", "Photos.PhotosLibrary", "photoslibrary", false, true},
      {"/m/X.app/", "X.app", "app", false, true},
      {"/m/caf\xE9.FLAC", "caf\xEF\xBF\xBD.FLAC", "flac", true, false},
      {"/m/x.\xC3\x89", "x.\xC3\x89", "\xC3\x89", false, false},  // only A to Z lowered
      {"/", "", "", false, false},
      {"/m/..", "", "", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
    EXPECT_EQ(is_music(c.path), c.music) << c.path;
    EXPECT_EQ(skip_name(c.path), c.skip) << c.path;
  }
}

TEST(ScannerWalk, RecordsNotesAndPassesOverWhatItMust) {
  testsupport::TempDir dir;
  const std::string root = (dir / "Lib.app").string();  // the given folder is walked anyway
  auto put = [&](const std::string& rel) { testsupport::write_file(root + "/" + rel, "data"); };
  for (const char* f : {"b.mp3", "Sub/a.MP3", "Sub/Deeper/c.ogg", ".hidden.mp3", ".dir/x.mp3",
                        "Project.logicx/y.mp3", "Photos.PhotosLibrary/z.mp3", "list.m3u",
                        "Sub/other.PLS", "cover.jpg", "prot.m4p", "old.wma", "old.APE"})
    put(f);
  put("bad\xFF.mp3");
  // Unlike the song with the same bad name, this playlist leaves neither an entry nor a note.
  put("bad\xFF.m3u");
  fs::create_symlink(root + "/b.mp3", root + "/link.mp3");
  fs::create_symlink(root + "/Sub", root + "/linkdir");
  fs::create_symlink(root + "/nowhere.mp3", root + "/dangling.mp3");
  // A pipe with a music extension: opening it to read would block until somebody writes, so the
  // walk has to judge by file type and not by name.
  ASSERT_EQ(mkfifo((root + "/fifo.mp3").c_str(), 0644), 0);

  Found found;
  walk(root, found);
  std::vector<std::string> music;
  for (const auto& m : found.music) {
    music.push_back(m.path);
    // The four bytes of "data", as written by `put`.
    EXPECT_EQ(m.size, 4);
  }
  EXPECT_EQ(sorted(music), sorted({root + "/b.mp3", root + "/Sub/a.MP3", root + "/Sub/Deeper/c.ogg"}));
  EXPECT_EQ(sorted(found.playlists), sorted({root + "/list.m3u", root + "/Sub/other.PLS"}));
  EXPECT_EQ(sorted(found.notes), sorted({root + "/prot.m4p: copy-protected",
                                         root + "/old.wma: format not supported",
                                         root + "/old.APE: format not supported",
                                         root + "/bad\xEF\xBF\xBD.mp3: unreadable file name"}));
  EXPECT_TRUE(found.troubled.empty());

  // Depth first: the songs of one folder come together.
  auto a = std::find(music.begin(), music.end(), root + "/Sub/a.MP3");
  auto c = std::find(music.begin(), music.end(), root + "/Sub/Deeper/c.ogg");
  // With three songs in all, this fails only if b.mp3 comes between the two, which would mean that
  // Sub was left and entered again.
  EXPECT_EQ(std::abs(a - c), 1);
}

TEST(ScannerWalk, TimesTroublesAndLinks) {
  testsupport::TempDir dir;
  const std::string f = (dir / "song.flac").string();
  testsupport::write_file(f, "123456");
  // The access time is left alone. The modification time is cut to whole milliseconds: 1700000000
  // s and 123456789 ns give 1700000000123.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  const std::string early = (dir / "early.mp3").string();
  testsupport::write_file(early, "");
  // Five seconds before 1970. Times before the epoch are stored as 0, never as a negative number.
  struct timespec before[2] = {{0, UTIME_OMIT}, {-5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, early.c_str(), before, 0), 0);

  Found found;
  walk(f, found);
  walk(early, found);
  ASSERT_EQ(found.music.size(), 2u);
  EXPECT_EQ(found.music[0].modified_ms, 1700000000123);
  EXPECT_EQ(found.music[0].size, 6);
  EXPECT_EQ(found.music[1].modified_ms, 0);

  // A path that cannot be examined is troubled; one that does not exist is not.
  walk(f + "/x.mp3", found);
  walk((dir / "gone").string(), found);
  walk((dir / "a").string() + std::string("\0b", 2), found);
  EXPECT_EQ(found.troubled, std::vector<std::string>{f + "/x.mp3"});
  EXPECT_EQ(found.notes, std::vector<std::string>{f + "/x.mp3: Not a directory (os error 20)"});

  // A link to a folder gives nothing, even when it is the given path.
  fs::create_directories(dir / "real");
  testsupport::write_file(dir / "real/a.mp3", "x");
  fs::create_symlink(dir / "real", dir / "link");
  // music_in gives just the paths, and an empty list for a link or a missing folder.
  EXPECT_TRUE(music_in((dir / "link").string()).empty());
  EXPECT_EQ(music_in((dir / "real").string()), std::vector<std::string>{(dir / "real/a.mp3").string()});
  EXPECT_TRUE(music_in((dir / "gone").string()).empty());
}
