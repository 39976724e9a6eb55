/*
 * Checks how a song gets its label from a path or a station name, and how songs are turned into
 * rows of JSON. Label tests feed awkward paths to the factories and to set_label() and compare
 * artist, title and stored location. Row tests fix the exact JSON text first, then use the
 * library's own output as the reference for the faster writers that append text directly. Percent
 * decoding is covered at the end, since its results must be valid UTF-8 too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "playlist/m3u.h"
#include "playlist/model.h"

using namespace playlist::model;

// The last extension is dropped, then the stem is split at its first " - ": "A - B - C" gives
// artist "A" and title "B - C". If the artist side is blank the whole trimmed label becomes the
// title. A leading dot does not start an extension, and "/" or ".." yields an empty title.
TEST(Song, FileLabelFromStem) {
  struct Case {
    std::string path, artist, title;
  } cases[] = {
      {"/m/Artist - Title.mp3", "Artist", "Title"},
      {"/m/song", "", "song"},
      {"/m/.hidden", "", ".hidden"},
      {"/m/a.b.c", "", "a.b"},
      {"/", "", ""},
      {"/m/..", "", ""},
      {"/m/A - B - C.flac", "A", "B - C"},
      {"/m/ - Title.mp3", "", "- Title"},     // blank artist side: whole label
      {"/m/ - A - B.mp3", "", "- A - B"},     // later occurrences are not tried
      {"/m/A-B.mp3", "", "A-B"},
      {"/m/\xC2\xA0X\xC2\xA0-\xC2\xA0Y.mp3", "", "X\xC2\xA0-\xC2\xA0Y"},  // needs real spaces
  };
  for (const auto& c : cases) {
    Song s = Song::file(c.path);
    EXPECT_EQ(s.artist, c.artist) << c.path;
    EXPECT_EQ(s.title, c.title) << c.path;
    EXPECT_FALSE(s.missing);
    EXPECT_FALSE(s.duration);
    ASSERT_TRUE(s.item.is_file());
    EXPECT_EQ(s.item.file_item()->path, c.path);
  }
}

TEST(Song, SetLabelTrimsUnicodeWhiteSpace) {
  Song s = Song::file("/m/x.mp3");
  // The leading three bytes are U+3000, an ideographic space. Splitting leaves blanks around both
  // halves, so each half is trimmed again after the split.
  s.set_label("\xE3\x80\x80 Artist  -  Title\t");
  EXPECT_EQ(s.artist, "Artist");
  EXPECT_EQ(s.title, "Title");
  // A label without a separator also clears the artist set by the earlier call.
  s.set_label("  Only title  ");
  EXPECT_EQ(s.artist, "");
  EXPECT_EQ(s.title, "Only title");
}

TEST(Song, NonUtf8PathKeptAsBytesShownLossy) {
  std::string path = "/m/caf\xE9 - b\xFF.mp3";
  Song s = Song::file(path);
  // The path keeps its original bytes, because a replaced character would name a different file.
  // The texts for display get U+FFFD for each of the two bad bytes.
  EXPECT_EQ(s.item.file_item()->path, path);
  EXPECT_EQ(s.artist, "caf\xEF\xBF\xBD");
  EXPECT_EQ(s.title, "b\xEF\xBF\xBD");
  EXPECT_EQ(s.location(), "/m/caf\xEF\xBF\xBD - b\xEF\xBF\xBD.mp3");
}

TEST(Song, RadioLabel) {
  Song s = Song::radio("  Artist - Station ", "http://x/stream");
  EXPECT_EQ(s.title, "Artist - Station");  // never split
  EXPECT_EQ(s.artist, "");
  ASSERT_TRUE(s.item.is_radio());
  EXPECT_EQ(s.item.radio_item()->name, "Artist - Station");
  EXPECT_EQ(s.location(), "http://x/stream");

  // A name of nothing but white space counts as missing, and the title falls back to the address.
  Song blank = Song::radio(" \t", " http://y ");
  EXPECT_EQ(blank.title, " http://y ");  // the address, untrimmed
  EXPECT_EQ(blank.item.radio_item()->url, " http://y ");
}

TEST(Row, JsonExactly) {
  Song radio = Song::radio("My Station", "http://x/s");
  // ordered_json keeps insertion order, so the comparison fixes the sequence of the keys as well
  // as their values.
  nlohmann::ordered_json j = Row(7, radio);
  EXPECT_EQ(j.dump(),
            R"({"id":7,"title":"My Station","artist":"","duration":null,"radio":true,)"
            R"("missing":false,"location":"http://x/s"})");

  Song file = Song::file("/m/A - T.mp3");
  file.duration = 183.5;
  file.missing = true;
  // The largest 64-bit id must be printed as an exact integer; passing through a double would
  // change its digits.
  EXPECT_EQ(nlohmann::ordered_json(Row(18446744073709551615ULL, file)).dump(),
            R"({"id":18446744073709551615,"title":"T","artist":"A","duration":183.5,)"
            R"("radio":false,"missing":true,"location":"/m/A - T.mp3"})");

  // JSON has no notation for NaN or infinity, so such lengths become null.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    file.duration = bad;
    EXPECT_TRUE(nlohmann::ordered_json(Row(1, file))["duration"].is_null());
  }
}

// The rows the queue and list answers write straight to text read exactly as the rows'
// JSON printed by the library, for every kind of text and number a song can hold.
TEST(Row, TextWrittenStraightIsTheDumpOfItsJson) {
  auto dump = [](const nlohmann::ordered_json& j) {
    // The default error handler throws on invalid UTF-8; `replace` writes U+FFFD instead, which
    // the direct writer has to match.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  std::vector<Song> songs;
  songs.push_back(Song::radio("Station \"Q\"", "http://x/s?a=1&b=\\"));
  songs.push_back(Song::file("/m/Art\xC3\xA9 - T\ttab\nline.mp3"));
  songs.push_back(Song::file(std::string("/m/bad\xFF\xFE/x\x01y.flac")));  // not UTF-8
  // The explicit length is needed because a plain C string would end at the embedded NUL: 6 bytes
  // before it, the NUL and 8 after make 15.
  songs.push_back(Song::file(std::string("/m/nul\0here.mp3", 15)));
  Song odd = Song::file("/m/odd.mp3");
  // Has a lead byte followed by a blank and, at the very end, a three-byte sequence cut after two
  // bytes.
  odd.title = "broken \xC3 utf8 \xE2\x82";
  odd.artist = std::string("ctl \x1F\x7F\b\f\r end\0", 14);  // the last byte a NUL
  odd.missing = true;
  songs.push_back(odd);
  // Covers negative zero, very large and very small magnitudes, a sum with a long shortest form,
  // and the values that must turn into null.
  for (double d : {0.0, -0.0, 5.0, 215.4, 1e21, 1e-7, 0.1 + 0.2, 183.5, 1e308, std::nan(""),
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    Song timed = Song::file("/m/timed.ogg");
    timed.duration = d;
    songs.push_back(timed);
  }
  const uint64_t ids[] = {0, 7, 18446744073709551615ULL};
  for (size_t i = 0; i < songs.size(); ++i) {
    const uint64_t id = ids[i % 3];
    std::string text;
    append_row(text, id, songs[i]);
    EXPECT_EQ(text, dump(nlohmann::ordered_json(Row(id, songs[i])))) << i;
  }

  // Lists of them: numbered by position, and the queue's by entry id.
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  for (size_t i = 0; i < songs.size(); ++i) listed.push_back(Row(i, songs[i]));
  EXPECT_EQ(rows_text(songs), dump(listed));
  EXPECT_EQ(rows_text({}), "[]");
  Queue q;
  EXPECT_EQ(q.rows_text(), "[]");
  q.insert(songs, std::nullopt, 0);
  // Removing the second entry leaves a gap in the ids, so rows numbered by position would no
  // longer match.
  q.remove({q.entries[1].id});
  EXPECT_EQ(q.rows_text(), dump(nlohmann::ordered_json(q.rows())));
}

// An incomplete or invalid escape stays as written, and scanning resumes right behind its percent
// sign: "%%41" becomes "%A". A plus sign is not a blank here. Decoded bytes that are not UTF-8,
// such as a lone E9, become U+FFFD.
TEST(PercentDecode, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"%41", "A"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"a+b", "a+b"},
      {"%C3%A9", "\xC3\xA9"},
      {"%c3%a9", "\xC3\xA9"},
      {"%E9", "\xEF\xBF\xBD"},
      {"%E9x%", "\xEF\xBF\xBDx%"},
      {"My%20Song.mp3", "My Song.mp3"},
      {std::string("a%00b"), std::string("a\0b", 3)},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(playlist::m3u::percent_decode(c.in), c.out) << c.in;
}
