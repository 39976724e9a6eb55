/*
 * Checks the M3U text produced for a list of songs, then reads such text back. The first tests
 * compare the output literally: header, rounded seconds, label and location, with and without a
 * folder to make paths relative to. The last one writes lists to a temporary directory and opens
 * them again, so writer and reader must agree on escaping, relative paths and missing files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "playlist/m3u.h"
#include "playlist/open.h"
#include "support/support.h"

using namespace playlist;
using model::Song;

namespace {

// Sets artist and title directly, replacing what Song::file() derived from the path, so the
// expected label does not depend on the file name.
Song file(const std::string& path, const std::string& artist, const std::string& title,
          std::optional<double> duration) {
  Song s = Song::file(path);
  s.artist = artist;
  s.title = title;
  s.duration = duration;
  return s;
}

// Returns the stored path or address instead of the display form, which may have replaced bytes.
std::string location_of(const Song& s) {
  return s.item.is_radio() ? s.item.radio_item()->url : s.item.file_item()->path;
}

}  // namespace

TEST(M3uWrite, Lines) {
  EXPECT_EQ(m3u::write({}, std::nullopt), "#EXTM3U\n");
  EXPECT_EQ(m3u::write({file("/Music/a.mp3", "Artist", "Title", 183.6)}, std::nullopt),
            "#EXTM3U\n#EXTINF:184,Artist - Title\n/Music/a.mp3\n");
  EXPECT_EQ(m3u::write({Song::radio("My Station", "http://r/s")}, std::nullopt),
            "#EXTM3U\n#EXTINF:-1,My Station\nhttp://r/s\n");
  // A line break inside a title would end the directive early, so each break character becomes one
  // blank; "\r\n" therefore leaves two.
  EXPECT_EQ(m3u::write({file("/a.mp3", "", "Line one\nline two\r\nthree", 1)}, std::nullopt),
            "#EXTM3U\n#EXTINF:1,Line one line two  three\n/a.mp3\n");
  Song missing = file("/gone.mp3", "", "G", std::nullopt);
  missing.missing = true;
  // A missing file is still exported, and an unknown length is written as -1.
  EXPECT_EQ(m3u::write({missing}, std::nullopt), "#EXTM3U\n#EXTINF:-1,G\n/gone.mp3\n");
}

// Halves round away from zero, so 122.5 gives 123 and -2.5 gives -3, and -0.4 prints "0" without a
// sign. Absent and non-finite lengths become -1, while huge ones are held at the limits of a
// signed 64-bit integer, because converting them directly would be undefined.
TEST(M3uWrite, SecondsRounding) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> d;
    const char* seconds;
  } cases[] = {
      {122.5, "123"}, {122.4, "122"}, {-2.5, "-3"}, {-0.4, "0"}, {0, "0"},
      {std::nullopt, "-1"}, {std::nan(""), "-1"}, {inf, "-1"}, {-inf, "-1"},
      {1e300, "9223372036854775807"}, {-1e300, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    std::string text = m3u::write({file("/a.mp3", "", "t", c.d)}, std::nullopt);
    EXPECT_EQ(text, std::string("#EXTM3U\n#EXTINF:") + c.seconds + ",t\n/a.mp3\n");
  }
}

// From /Music/Lists, a file in /Music/Album needs one "../". /music/lists shares no component, as
// case counts, so it climbs to the root with two. A name beginning with "#" gets "./" in front so
// that it is not read as a comment.
TEST(M3uWrite, RelativeLocations) {
  struct Case {
    std::string path, with_folder, without;
  } cases[] = {
      {"/Music/Lists/a.mp3", "a.mp3", "/Music/Lists/a.mp3"},
      {"/Music/Lists/Sub/b.mp3", "Sub/b.mp3", "/Music/Lists/Sub/b.mp3"},
      {"/Music/Album/c.mp3", "../Album/c.mp3", "/Music/Album/c.mp3"},
      {"/Volumes/Disk/d.mp3", "../../Volumes/Disk/d.mp3", "/Volumes/Disk/d.mp3"},
      {"/music/lists/e.mp3", "../../music/lists/e.mp3", "/music/lists/e.mp3"},
      {"/Music/Lists/#1 hit.mp3", "./#1 hit.mp3", "/Music/Lists/#1 hit.mp3"},
      {"/Music/Lists/caf\xE9.mp3", "caf\xEF\xBF\xBD.mp3", "/Music/Lists/caf\xEF\xBF\xBD.mp3"},
  };
  for (const auto& c : cases) {
    auto line = [&](const std::optional<std::string>& folder) {
      std::string text = m3u::write({file(c.path, "", "t", 1)}, folder);
      // Cuts out the last line: the search starts before the final newline, so it finds the one
      // that ends the line above.
      return text.substr(text.rfind('\n', text.size() - 2) + 1, std::string::npos);
    };
    EXPECT_EQ(line("/Music/Lists"), c.with_folder + "\n") << c.path;
    EXPECT_EQ(line(std::nullopt), c.without + "\n") << c.path;
  }
}

TEST(M3uWrite, LineBreaksInLocationsStayOneEntry) {
  Song nl = file("/Music/Lists/a\nb%41.mp3", "", "t", 1);
  Song radio = Song::radio("R", "http://r/x\r\n#EXTINF:1,evil");
  for (const auto& folder : {std::optional<std::string>("/Music/Lists"), std::optional<std::string>()}) {
    EXPECT_EQ(m3u::write({nl, radio}, folder),
              "#EXTM3U\n#EXTINF:1,t\nfile:///Music/Lists/a%0Ab%2541.mp3\n"
              "#EXTINF:-1,R\nhttp://r/x%0D%0A#EXTINF:1,evil\n");
  }
}

TEST(M3uWrite, RoundTrips) {
  testsupport::TempDir dir;
  const std::string folder = dir.path().string();
  // The files that exist here decide the missing flags after reading: "#1 hit.mp3" must be found,
  // while gone.mp3 is left out on purpose.
  testsupport::write_file(dir / "#1 hit.mp3", "x");
  testsupport::write_file(dir / "Sub/b.mp3", "x");
  testsupport::write_file(dir / " lead.mp3", "x");  // found as read, leading blank included
  const std::vector<Song> songs = {
      file(folder + "/#1 hit.mp3", "Artist", "Title", 183.6),
      file(folder + "/Sub/b.mp3", "", "B", std::nullopt),
      file(folder + "/gone.mp3", "", "Gone", 2.5),
      file("/elsewhere/x.mp3", "", " spaced ", 10),
      file(folder + "/a\nb%.mp3", "", "Break", 7),
      file(folder + "/ lead.mp3", "", "Lead", 7),
      Song::radio("My Station", "http://r/s"),
  };
  // The same songs must come back from relative and from absolute entries.
  for (const auto& relative : {true, false}) {
    testsupport::write_file(dir / "out.m3u", m3u::write(songs, relative ? std::optional(folder) : std::nullopt));
    auto back = open((dir / "out.m3u").string());
    ASSERT_TRUE(back.ok()) << *back.error;
    ASSERT_EQ(back.songs.size(), songs.size()) << relative;
    for (size_t i = 0; i < songs.size(); ++i) {
      std::string expected = location_of(songs[i]);
      EXPECT_EQ(location_of(back.songs[i]), expected) << i << (relative ? " relative" : "");
      // Export keeps whole seconds, so 183.6 comes back as 184 and 2.5 as 3; an absent length
      // stays absent.
      auto whole = [](std::optional<double> d) { return d ? std::optional(std::round(*d)) : d; };
      EXPECT_EQ(back.songs[i].duration, whole(songs[i].duration)) << i;
    }
    EXPECT_EQ(back.songs[0].artist, "Artist");
    EXPECT_EQ(back.songs[0].title, "Title");
    EXPECT_FALSE(back.songs[0].missing);
    EXPECT_TRUE(back.songs[2].missing);
  }
  // A list with just the header must read back as empty.
  testsupport::write_file(dir / "empty.m3u", m3u::write({}, folder));
  EXPECT_TRUE(open((dir / "empty.m3u").string()).songs.empty());
}
