/*
 * Feeds playlist text straight to the M3U and PLS parsers, together with the folder that relative
 * entries start from, and checks the songs they build. Most tests name folders they never create,
 * so paths are worked out from the text alone and the songs count as missing. Only the test of
 * existing candidates writes files, because resolve() answers differently once a file is there.
 */
#include <gtest/gtest.h>

#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "support/support.h"

using namespace playlist;
using model::Song;

namespace {

// Gives an empty string for a radio song, so an entry of the wrong kind fails the comparison
// instead of dereferencing a null pointer.
std::string path_of(const Song& s) { return s.item.file_item() ? s.item.file_item()->path : ""; }

}  // namespace

TEST(Numbers, WholeTextDecimalOnly) {
  struct Case {
    std::string in;
    std::optional<double> out;
  } cases[] = {
      {"123", 123},   {"+12", 12},        {"-1", -1},          {"12.5", 12.5},
      {"1e2", 100},   {".5", 0.5},        {"0x10", std::nullopt}, {"inf", std::nullopt},
      {"-infinity", std::nullopt},        {"nan", std::nullopt},  {"NaN", std::nullopt},
      {"1e400", std::nullopt},            {"+-3", std::nullopt},  {"++3", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"12abc", std::nullopt}, {" 12", std::nullopt},
  };
  // Comparing optionals keeps "no number" apart from 0. The text must be a number from first to
  // last character, so "12abc" and " 12" give nothing, and so does 1e400, which no finite double
  // can hold.
  for (const auto& c : cases) EXPECT_EQ(m3u::parse_number(c.in), c.out) << c.in;
}

TEST(M3u, ExtinfLines) {
  struct Case {
    std::string info;
    std::optional<double> duration;
    std::string artist, title;
  } cases[] = {
      {"#EXTINF:123,Artist - Title", 123, "Artist", "Title"},
      {"#EXTINF:-1 group=x,Name", std::nullopt, "", "Name"},
      {"#EXTINF:0,Name", std::nullopt, "", "Name"},
      {"#EXTINF:abc,Name", std::nullopt, "", "Name"},
      {"#EXTINF:12.5", 12.5, "", "song"},  // no comma: no title, the file name's label
      {"#EXTINF:+12,N", 12, "", "N"},
      {"#EXTINF:0x10,N", std::nullopt, "", "N"},
      {"#EXTINF:inf,N", std::nullopt, "", "N"},
      {"#EXTINF: \xC2\xA0" "7\tx , a, b ", 7, "", "a, b"},
      {"#extinf:5,lower case is a comment", std::nullopt, "", "song"},
  };
  for (const auto& c : cases) {
    // The blank line and the note stand between the information and its entry to show that neither
    // uses it up. A duration of 0 or below counts as unknown, and the title starts after the first
    // comma: "7\tx , a, b " gives 7 and "a, b".
    auto l = m3u::parse(c.info + "\n\n# note\nsong.mp3", "/nowhere");
    ASSERT_TRUE(l.ok()) << c.info;
    ASSERT_EQ(l.songs.size(), 1u) << c.info;
    EXPECT_EQ(l.songs[0].duration, c.duration) << c.info;
    EXPECT_EQ(l.songs[0].artist, c.artist) << c.info;
    EXPECT_EQ(l.songs[0].title, c.title) << c.info;
    EXPECT_EQ(path_of(l.songs[0]), "/nowhere/song.mp3");
    EXPECT_TRUE(l.songs[0].missing);
  }
}

TEST(M3u, PendingInformationAndLines) {
  // Only the second of two information lines is used; information is used once.
  auto l = m3u::parse("#EXTINF:1,First\r\n#EXTINF:2,Second\r\na.mp3\rb.mp3", "/m");
  // The text mixes CRLF with a lone CR, and both end a line. b.mp3 has no information left, so its
  // title falls back to the file name.
  ASSERT_EQ(l.songs.size(), 2u);
  EXPECT_EQ(l.songs[0].title, "Second");
  EXPECT_EQ(l.songs[0].duration, 2);
  EXPECT_EQ(l.songs[1].title, "b");
  EXPECT_FALSE(l.songs[1].duration);

  // No "#EXTM3U" needed; "./#1 hit.mp3" is an entry, "#1 hit.mp3" a comment.
  l = m3u::parse("./#1 hit.mp3\n#1 hit.mp3\n  \t\n", "/m");
  ASSERT_EQ(l.songs.size(), 1u);
  EXPECT_EQ(path_of(l.songs[0]), "/m/#1 hit.mp3");
  EXPECT_TRUE(m3u::parse("", "/m").songs.empty());
}

TEST(M3u, LiveStreamAnywhereFails) {
  for (std::string text : {"#EXTM3U\n#EXTINF:1,a\na.mp3\n#EXT-X-TARGETDURATION:10",
                           "  #EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8"}) {
    // One such tag spoils the whole list: in the first text a.mp3 has already been read when the
    // tag comes, yet no songs are returned. Leading spaces do not hide the tag.
    auto l = m3u::parse(text, "/m");
    EXPECT_EQ(l.error, "that is a live stream, not a playlist");
    EXPECT_TRUE(l.songs.empty());
  }
  // The tag is matched by case, so in lower case it is an ordinary comment.
  EXPECT_TRUE(m3u::parse("#ext-x-lower\na.mp3", "/m").ok());
}

TEST(M3u, RadioEntries) {
  auto l = m3u::parse("HTTPS://X/s\n#EXTINF:300,My Station\n  http://a/b  \nhttp:/x\n", "/m");
  ASSERT_EQ(l.songs.size(), 3u);
  ASSERT_TRUE(l.songs[0].item.is_radio());
  // The scheme is recognised in either case, but the URL is kept as written.
  EXPECT_EQ(l.songs[0].item.radio_item()->url, "HTTPS://X/s");
  EXPECT_EQ(l.songs[0].title, "HTTPS://X/s");
  ASSERT_TRUE(l.songs[1].item.is_radio());
  EXPECT_EQ(l.songs[1].title, "My Station");
  EXPECT_EQ(l.songs[1].item.radio_item()->url, "http://a/b");
  // The 300 seconds from the information line are dropped for radio, while its title is used.
  EXPECT_FALSE(l.songs[1].duration);
  EXPECT_FALSE(l.songs[1].missing);
  EXPECT_EQ(path_of(l.songs[2]), "/m/http:/x");  // one slash: a local path
}

TEST(M3u, ResolveWithoutFiles) {
  struct Case {
    std::string entry, expected;
  } cases[] = {
      {"file:///Music/My%20Song.mp3", "/Music/My Song.mp3"},
      {"file://localhost/Music/a.mp3", "/Music/a.mp3"},
      {"  file:///x/%2e%2e/y.mp3 ", "/y.mp3"},
      {"file://host/a.mp3", "/Music/Lists/host/a.mp3"},
      {"FILE:///Music/a.mp3", "/Music/Lists/FILE:/Music/a.mp3"},
      {"../a.mp3", "/Music/a.mp3"},
      {"../../../../a.mp3", "/a.mp3"},
      {"/Other/./b.mp3", "/Other/b.mp3"},
      {" song.mp3", "/Music/Lists/song.mp3"},
      {"Sub\\Dir\\a.mp3", "/Music/Lists/Sub/Dir/a.mp3"},
      {"Sub\\Dir/a.mp3", "/Music/Lists/Sub\\Dir/a.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(m3u::resolve(c.entry, "/Music/Lists"), c.expected) << c.entry;
  // A decoded NUL never reaches the system: the song is simply missing.
  Song s = m3u::entry("file:///etc/passwd%00.mp3", "", "/", -1);
  // The length, 11 + 1 + 4 = 16, has to be given, since a string built from the bare literal would
  // end at the NUL.
  EXPECT_EQ(path_of(s), std::string("/etc/passwd\0.mp3", 16));
  EXPECT_TRUE(s.missing);
}

TEST(M3u, ResolvePrefersExistingCandidates) {
  testsupport::TempDir dir;
  const std::string base = dir.path().string();
  testsupport::write_file(dir / " song.mp3", "x");
  testsupport::write_file(dir / "a\\b.mp3", "x");
  testsupport::write_file(dir / "Sub/c.mp3", "x");
  // The entry exactly as written wins if such a file exists; the test above gets the trimmed name
  // for the same text.
  EXPECT_EQ(m3u::resolve(" song.mp3", base), base + "/ song.mp3");
  EXPECT_EQ(m3u::resolve("a\\b.mp3", base), base + "/a\\b.mp3");
  // No file has this literal name, so the trailing space is trimmed and the backslash converted.
  EXPECT_EQ(m3u::resolve("Sub\\c.mp3 ", base), base + "/Sub/c.mp3");
  Song s = m3u::entry("Sub\\c.mp3", "A - T", base, 61);
  EXPECT_FALSE(s.missing);
  EXPECT_EQ(s.artist, "A");
  EXPECT_EQ(s.duration, 61);
  // A folder is not a file.
  EXPECT_TRUE(m3u::entry("Sub", "", base, -1).missing);
}

TEST(Pls, Lines) {
  // Keys match in any case, with spaces allowed around the equals sign. Dropped are a title
  // without a file, File without a number, File-1, filename7 and a number beyond 32 bits;
  // 4294967295 is the largest that fits.
  auto songs = pls::parse(
      "[playlist]\nFile2=b.mp3\nfile1 = a.mp3\nTitle1=A\nLength1=-1\nNumberOfEntries=2\n"
      "Title3=x\nFile=c.mp3\nFile-1=c.mp3\nFile+4=d.mp3\nLength2=120.5\nFILE05=e.mp3\n"
      "File99999999999=f.mp3\nFile4294967295=g.mp3\nfilename7=h.mp3\nLength4=+30\n"
      "File6=http://radio/x\nTitle6=Six\nLength6=100\nno equals sign\n",
      "/m");
  std::vector<std::string> paths;
  for (const auto& s : songs) paths.push_back(s.item.is_radio() ? s.item.radio_item()->url : path_of(s));
  // Songs follow their slot numbers, not their lines: 1, 2, 4, 5, 6, 4294967295. "File+4" is slot
  // 4 and "FILE05" slot 5.
  EXPECT_EQ(paths, (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3", "/m/d.mp3", "/m/e.mp3",
                                             "http://radio/x", "/m/g.mp3"}));
  EXPECT_EQ(songs[0].title, "A");
  EXPECT_FALSE(songs[0].duration);
  EXPECT_EQ(songs[1].duration, 120.5);
  // Index 2 is slot 4, whose length was written "+30".
  EXPECT_EQ(songs[2].duration, 30);
  EXPECT_EQ(songs[4].title, "Six");
  EXPECT_FALSE(songs[4].duration);

  // A later line for the same slot replaces the earlier one; File01 and File1 are one entry.
  songs = pls::parse("File1=a.mp3\r\nFile01=c.mp3\r\n", "/m");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(path_of(songs[0]), "/m/c.mp3");
}
