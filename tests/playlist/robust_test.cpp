// Randomised inputs built from the tokens the readers react to: nothing may crash, every
// text that comes out is UTF-8, and exported lists read back as the same entries.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "playlist/m3u.h"
#include "playlist/open.h"
#include "playlist/pls.h"
#include "support/support.h"
#include "util/text.h"

using namespace playlist;
using model::Song;

namespace {

// Mixes directives, separators, broken and valid escapes, address schemes, a non-breaking space, a
// byte order mark and a byte that is invalid in UTF-8. Joined at random they form nearly valid
// lines far more often than random bytes would.
const std::vector<std::string> TOKENS = {
    "#EXTINF:", "#EXT-X-", "#EXTM3U", "#", ",", "\r", "\n", "\r\n", "=", "File1", "file2", "Title1",
    "Length1", "+", "-", "%", "%4", "%zz", "%41", "%0A", "http://", "HTTPS://", "file://",
    "localhost", "\\", "/", "..", ".", " ", "\t", "\xC2\xA0", "\xC3\xA9", "\xFF", "\xEF\xBB\xBF",
    "9", "0", "12.5", "e", "inf", "a", "Z", " - ", "[playlist]"};

// Takes the generator by reference so that successive calls continue one sequence; a copy would
// repeat the same text.
std::string random_text(std::mt19937_64& rng, size_t tokens) {
  std::string out;
  for (size_t i = 0; i < tokens; ++i) out += TOKENS[rng() % TOKENS.size()];
  return out;
}

// Compares the stored bytes. Song::location() is made for display and replaces invalid UTF-8, so
// two different paths could look equal through it.
std::string location_of(const Song& s) {
  return s.item.is_radio() ? s.item.radio_item()->url : s.item.file_item()->path;
}

// A path component that reads back unchanged: not "." or "..", no slash, and no white space
// or backslash at either end (the reader trims entries and turns backslashes of missing
// slash-less entries into slashes).
std::string random_name(std::mt19937_64& rng, bool allow_backslash) {
  static const std::vector<std::string> parts = {"a", "B", "#", "%", "%41", " ", "\n", "\r", "-",
                                                 "\xC3\xA9", "\\", ".", "x y", "1"};
  std::string name;
  // An empty name fails the first test, so the loop draws at least once and then redraws until no
  // rule is broken. The rules apply to the name before ".mp3" is added.
  while (name.empty() || name == "." || name == ".." || name.front() == ' ' ||
         name.back() == ' ' || name.front() == '\\' || name.back() == '\\' ||
         name.front() == '\n' || name.back() == '\n' || name.front() == '\r' || name.back() == '\r' ||
         (!allow_backslash && name.find('\\') != std::string::npos)) {
    name.clear();
    size_t n = 1 + rng() % 4;
    for (size_t i = 0; i < n; ++i) name += parts[rng() % parts.size()];
  }
  return name + ".mp3";
}

}  // namespace

TEST(PlaylistRobustness, RandomTextsGiveUtf8Songs) {
  testsupport::TempDir dir;
  // A fixed seed gives the same texts on each run, so a failing round can be repeated.
  std::mt19937_64 rng(20261219);
  for (int round = 0; round < 1500; ++round) {
    const std::string text = random_text(rng, 1 + rng() % 40);
    // Odd rounds go through the PLS reader and even rounds through the M3U reader, as the
    // extension differs.
    const std::string name = round % 2 ? "r.pls" : "r.m3u";
    testsupport::write_file(dir / name, text);
    Listing l = open((dir / name).string());
    if (l.error) {
      // Refusing the text is a valid outcome, but the message must be UTF-8 as well.
      EXPECT_TRUE(util::is_utf8(*l.error));
      continue;
    }
    for (const auto& s : l.songs) {
      ASSERT_TRUE(util::is_utf8(s.title)) << text;
      ASSERT_TRUE(util::is_utf8(s.artist)) << text;
      ASSERT_TRUE(util::is_utf8(s.location())) << text;
      if (s.duration) {
        // Tokens such as "inf", "-" and "0" can end up in a length field; a length that is
        // unusable must come out as absent.
        EXPECT_TRUE(std::isfinite(*s.duration) && *s.duration > 0);
      }
    }
    EXPECT_TRUE(util::is_utf8(m3u::percent_decode(text)));
  }
}

TEST(PlaylistRobustness, RandomExportsReadBack) {
  testsupport::TempDir dir;
  const std::string folder = (dir / "Lists").string();
  std::mt19937_64 rng(42);
  for (int round = 0; round < 300; ++round) {
    const bool relative = round % 2;
    std::vector<Song> songs;
    // Zero songs is possible, which covers a list consisting of the header alone.
    size_t n = rng() % 5;
    for (size_t i = 0; i < n; ++i) {
      // Relative entries directly in the folder are written without a slash, where the reader may
      // turn backslashes into slashes, so those names must not contain any. Absolute paths have
      // slashes and may keep them.
      std::string path = relative ? folder + "/" + random_name(rng, false)
                                  : "/" + random_name(rng, true) + "/" + random_name(rng, true);
      Song s = rng() % 4 ? Song::file(path) : Song::radio("R", "http://r/" + random_name(rng, true));
      // Dividing by 7 gives fractional lengths, so the rounding done on export is exercised too.
      if (rng() % 2) s.duration = static_cast<double>(rng() % 100000) / 7.0;
      songs.push_back(s);
    }
    testsupport::write_file(dir / "Lists/out.m3u", m3u::write(songs, relative ? std::optional(folder) : std::nullopt));
    Listing back = open((dir / "Lists/out.m3u").string());
    ASSERT_TRUE(back.ok()) << *back.error;
    // Fatal on purpose, because the loop below indexes both lists with the same position.
    ASSERT_EQ(back.songs.size(), songs.size());
    for (size_t i = 0; i < songs.size(); ++i) {
      std::string expected = location_of(songs[i]);
      if (songs[i].item.is_radio()) {
        // Line breaks of an address are written encoded and stay so.
        std::string enc;
        // A station address holding "a\nB" is expected back as "a%0AB"; other characters, the
        // percent sign included, stay as they are.
        for (char c : expected) enc += c == '\n' ? "%0A" : c == '\r' ? "%0D" : std::string(1, c);
        expected = enc;
      }
      EXPECT_EQ(location_of(back.songs[i]), expected) << round << " " << i;
      // Lengths are exported in whole seconds, so 10.6 is expected back as 11, while an absent
      // length stays absent.
      auto whole = [](std::optional<double> d) { return d ? std::optional(std::round(*d)) : d; };
      if (!songs[i].item.is_radio()) {
        EXPECT_EQ(back.songs[i].duration, whole(songs[i].duration));
      }
    }
  }
}
