/*
 * Writes playlist files byte by byte into a temporary directory and reads them back through
 * open(), which has to settle the encoding, the format and whether the path may be read at all.
 * Successful cases are compared by song titles, failures by the error text, which starts with the
 * file's name without its folder. The size tests use sparse files, so the limit is reached without
 * writing megabytes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "playlist/open.h"
#include "support/support.h"

using namespace playlist;

namespace {

std::string path_of(const model::Song& s) { return s.item.file_item() ? s.item.file_item()->path : ""; }

// A sparse file: `head` followed by NUL bytes up to `size`.
void sparse(const std::filesystem::path& p, std::string_view head, off_t size) {
  testsupport::write_file(p, head);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(truncate(p.c_str(), size), 0);
}

}  // namespace

TEST(Playlist, IsPlaylistByExtension) {
  // Only the last extension counts, in any case. A bare "m3u" or ".m3u" is a name without an
  // extension.
  for (const char* yes : {"a.M3U8", "b.Pls", "/x/c.m3u", "d.pls"}) EXPECT_TRUE(is_playlist(yes)) << yes;
  for (const char* no : {"a.m3u.bak", "m3u", "/x/m3u", "a.m3", ".m3u", "a.txt", ""})
    EXPECT_FALSE(is_playlist(no)) << no;
}

TEST(Playlist, EncodingsAndLineEnds) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> titles;
  } cases[] = {
      {"bom.m3u", "\xEF\xBB\xBF#EXTINF:1,Caf\xC3\xA9\nx.mp3\n", {"Caf\xC3\xA9"}},
      {"plain.m3u", "#EXTINF:1,Caf\xC3\xA9\nx.mp3\n", {"Caf\xC3\xA9"}},
      {"latin1.m3u", "#EXTINF:1,Caf\xE9\nx.mp3\n", {"Caf\xC3\xA9"}},
      // Valid UTF-8 with one stray byte: the whole file is ISO 8859-1.
      {"mixed.m3u", "#EXTINF:1,Caf\xC3\xA9\n#EXTINF:1,\x80\nx.mp3\n", {"\xC2\x80"}},
      {"mixed2.m3u", "#EXTINF:1,Caf\xC3\xA9\nx.mp3\n#EXTINF:1,\xFF\ny.mp3",
       {"Caf\xC3\x83\xC2\xA9", "\xC3\xBF"}},
      {"cr.m3u", "#EXTINF:1,A\rx.mp3\r#EXTINF:2,B\ry.mp3", {"A", "B"}},
      {"crlf.m3u8", "#EXTM3U\r\n#EXTINF:1,A\r\nx.mp3\r\n#EXTINF:2,B\r\ny.mp3", {"A", "B"}},
      {"LIST.PLS", "[playlist]\nFile1=x.mp3\nTitle1=P\n", {"P"}},
      {"list.txt", "#EXTINF:1,T\nx.mp3", {"T"}},
      {"noextension", "[playlist]\nFile1=x.mp3\n", {"[playlist]", "File1=x"}},  // as M3U
  };
  for (const auto& c : cases) {
    testsupport::write_file(dir / c.name, c.bytes);
    // open() does not insist on a playlist extension: list.txt is read as M3U too. In mixed2.m3u
    // the byte FF makes the whole file ISO 8859-1, so the two bytes of é become two characters, C3
    // 83 C2 A9 in UTF-8.
    auto l = open((dir / c.name).string());
    ASSERT_TRUE(l.ok()) << c.name << ": " << l.error.value_or("");
    std::vector<std::string> titles;
    for (const auto& s : l.songs) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles) << c.name;
    // Entries are resolved against the folder of the playlist itself.
    for (const auto& s : l.songs) EXPECT_EQ(path_of(s).rfind(dir.path().string() + "/", 0), 0u);
  }
}

TEST(Playlist, Failures) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "live.m3u8", "#EXTM3U\n#EXTINF:1,a\na.ts\n#EXT-X-ENDLIST\n");
  std::filesystem::create_directories(dir / "x.m3u");
  // A regular file used as a folder in "file/list.pls" makes the system answer "Not a directory".
  testsupport::write_file(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe.m3u").c_str(), 0600), 0);  // no writer: an open would wait
  struct Case {
    std::string path, prefix;
  } cases[] = {
      {(dir / "live.m3u8").string(), "live.m3u8: that is a live stream, not a playlist"},
      {(dir / "x.m3u").string(), "x.m3u: Is a directory (os error 21)"},
      {(dir / "gone.m3u").string(), "gone.m3u: No such file or directory (os error 2)"},
      {(dir / "file/list.pls").string(), "list.pls: Not a directory (os error 20)"},
      {(dir / "pipe.m3u").string(), "pipe.m3u: not a regular file"},
      {(dir / "a").string() + std::string("\0.m3u", 5), "a"},
  };
  for (const auto& c : cases) {
    auto l = open(c.path);
    ASSERT_TRUE(l.error) << c.path;
    // Only the start is compared, which lets the path with a NUL expect just "a".
    EXPECT_EQ(l.error->rfind(c.prefix, 0), 0u) << *l.error;
    EXPECT_TRUE(l.songs.empty());
  }
  // A path with NUL is never handed to the system cut short.
  EXPECT_NE(open((dir / "live.m3u8").string() + std::string("\0x", 2)).error->find("os error 2"),
            std::string::npos);
}

TEST(Playlist, SizeLimit) {
  testsupport::TempDir dir;
  // Exactly 20,000,000 bytes is still accepted; one byte more is refused below. The NULs contain
  // no line end, so everything after "#" is one long comment and no song results.
  sparse(dir / "exact.m3u", "#", 20'000'000);
  auto l = open((dir / "exact.m3u").string());
  EXPECT_TRUE(l.ok()) << l.error.value_or("");
  EXPECT_TRUE(l.songs.empty());

  sparse(dir / "list.m3u", "#", 20'000'001);
  EXPECT_EQ(open((dir / "list.m3u").string()).error, "list.m3u: too big to be a playlist");

  // A device is not read at all: only regular files are playlists.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.m3u");
  // The link is judged by its target, though the message carries the link's name. Reading
  // /dev/zero would never reach an end.
  EXPECT_EQ(open((dir / "zero.m3u").string()).error, "zero.m3u: not a regular file");
}
