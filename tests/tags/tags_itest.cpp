// Tag reading over real files made by ffmpeg and by our tag writers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/tags.h"
#include "support/support.h"
#include "tags/fixtures.h"

namespace fs = std::filesystem;
using library::tags::Info;
using library::tags::read;
using testsupport::TempDir;

namespace {

// Non-ASCII text checks that UTF-8 survives each container. The track and disc carry totals and
// the date a month and day, which the reader has to drop: 7/12 gives 7, 2/3 gives 2, 1999-05-01
// gives 1999.
const std::vector<std::string> FULL_TAGS = {
    "-metadata", "title=T\xC3\xAFtle",  "-metadata", "artist=\xC3\x84rtist",
    "-metadata", "album=Album",         "-metadata", "album_artist=Band",
    "-metadata", "genre=Jazz",          "-metadata", "track=7/12",
    "-metadata", "disc=2/3",            "-metadata", "date=1999-05-01"};

// The order counts: ffmpeg wants inputs before output options, so a list that holds "-i" goes in
// `a`. Taking `a` by value leaves shared lists such as FULL_TAGS unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tone lasts one second, but codecs may pad it to whole frames, hence the tolerance. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expect_near_second(const Info& info) {
  ASSERT_TRUE(info.duration.has_value());
  EXPECT_NEAR(*info.duration, 1.0, 0.1);
  ASSERT_TRUE(info.bitrate.has_value());
  EXPECT_GT(*info.bitrate, 0u);
}

}  // namespace

// Each container carries its own set of fields; the expectations say which.
TEST(Tags, ReadsEveryFormat) {
  // GTEST_SKIP returns from the test, so a machine without ffmpeg reports it as skipped, not
  // failed.
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    std::string file;
    std::vector<std::string> args;
    // Whether the container can carry the field. When false, the test expects it to come back
    // empty rather than skipping the check.
    bool album_artist, disc;
  } cases[] = {
      {"a.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, true, true},
      {"a.flac", {"-c:a", "flac"}, true, true},
      {"a.ogg", {"-c:a", "libvorbis"}, true, true},
      {"a.opus", {"-c:a", "libopus"}, true, true},
      {"a.m4a", {"-c:a", "aac", "-b:a", "64k"}, true, true},
      {"alac.m4a", {"-c:a", "alac"}, true, true},
      {"a.aiff", {"-write_id3v2", "1"}, true, true},
      {"a.aac", {"-c:a", "aac", "-b:a", "64k", "-f", "adts", "-write_id3v2", "1"}, true, true},
      // RIFF INFO has no album artist and no disc.
      {"a.wav", {}, false, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::path p = dir / c.file;
    // The extension picks ffmpeg's container unless `args` names one with "-f".
    tagfix::make_audio(p, with(c.args, FULL_TAGS));
    Info info = read(p, false);
    EXPECT_EQ(info.title, "T\xC3\xAFtle");
    EXPECT_EQ(info.artist, "\xC3\x84rtist");
    EXPECT_EQ(info.album, "Album");
    EXPECT_EQ(info.genre, "Jazz");
    EXPECT_EQ(info.track, 7u);
    EXPECT_EQ(info.year, 1999u);
    EXPECT_EQ(info.album_artist, c.album_artist ? "Band" : "");
    // A missing number is nullopt, while a missing text, as in the line above, is an empty string.
    EXPECT_EQ(info.disc, c.disc ? std::optional<uint32_t>(2) : std::nullopt);
    EXPECT_FALSE(info.picture);
    expect_near_second(info);
  }
}

TEST(Tags, AiffTextChunksAndRawAacWithoutTags) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  // ffmpeg writes AIFF titles and authors as NAME and AUTH chunks unless asked for ID3.
  tagfix::make_audio(dir / "x.aiff", {"-metadata", "title=Name Chunk", "-metadata", "author=Auth"});
  Info aiff = read(dir / "x.aiff", false);
  EXPECT_EQ(aiff.title, "Name Chunk");
  EXPECT_EQ(aiff.artist, "Auth");
  expect_near_second(aiff);

  // Without "-write_id3v2" the ADTS stream has no tags, so artist and title come from the file
  // name, while duration and bitrate still come from the audio.
  tagfix::make_audio(dir / "Some One - Raw.aac", {"-c:a", "aac", "-f", "adts"});
  Info aac = read(dir / "Some One - Raw.aac", false);
  EXPECT_EQ(aac.artist, "Some One");
  EXPECT_EQ(aac.title, "Raw");
  expect_near_second(aac);
}

// The type comes from the content: a misnamed file and junk before the first MPEG frame
// are still read.
TEST(Tags, TypeFromContent) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  // Version 0 stops ffmpeg from writing an ID3v2 tag, so the only such tag in the files below is
  // the one the test adds.
  tagfix::make_audio(dir / "real.mp3", with({"-c:a", "libmp3lame", "-id3v2_version", "0"}, {}));
  std::string mp3 = testsupport::read_file(dir / "real.mp3");
  testsupport::write_file(dir / "named.flac", tagfix::id3v2({{"TIT2", "Misnamed"}}) + mp3);
  // Had the tag not been read, the title would be the file's stem, "named".
  EXPECT_EQ(read(dir / "named.flac", false).title, "Misnamed");

  // 0x5a is never 0xFF, the first byte of an MPEG frame sync, so the junk cannot pass for a frame.
  std::string junk(600, '\x5a');
  // An ID3v1 tag is looked for in the last 128 bytes of a file, so it has to be appended last.
  testsupport::write_file(dir / "junk.mp3", junk + mp3 + tagfix::id3v1("Junk", "J", "2001", 3));
  Info info = read(dir / "junk.mp3", false);
  // The capital letter matters: the name fallback would give "junk".
  EXPECT_EQ(info.title, "Junk");
  EXPECT_EQ(info.track, 3u);
  EXPECT_EQ(info.year, 2001u);
  expect_near_second(info);
}

// Later tags fill only what earlier ones left empty; blank values and track 0 (or a
// negative one) count as none.
TEST(Tags, FirstUsableValueAcrossTags) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  tagfix::make_audio(dir / "raw.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
  std::string mp3 = testsupport::read_file(dir / "raw.mp3");
  for (std::string track : {"0", "-3"}) {
    SCOPED_TRACE(track);
    // The explicit lengths keep the NUL bytes, which a plain literal would end at. The title is
    // nothing but blanks, the artist has blanks around real text, and the date holds no year.
    std::string v2 = tagfix::id3v2({{"TIT2", std::string(" \t\0 ", 4)},
                                    {"TPE1", std::string("  First Artist \0", 16)},
                                    {"TRCK", track},
                                    {"TDRC", "sometime"}});
    testsupport::write_file(dir / "two.mp3",
                            v2 + mp3 + tagfix::id3v1("Second", "Second Artist", "1987", 7));
    Info info = read(dir / "two.mp3", false);
    // Title, track and year fall through to the ID3v1 tag at the end. The artist stays with the
    // first tag, trimmed of its blanks and NUL, although the second tag has one too.
    EXPECT_EQ(info.title, "Second");
    EXPECT_EQ(info.artist, "First Artist");
    EXPECT_EQ(info.track, 7u);
    EXPECT_EQ(info.year, 1987u);
  }
}

// Files cut short anywhere (an interrupted copy) still give their tags or their name.
TEST(Tags, TruncatedFilesNeverFail) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  tagfix::make_image(dir / "cover.png", 64, 64);
  // Input 0 is the tone and input 1 the picture. Once "-map" is used, ffmpeg takes only the mapped
  // streams, so both are named. This list must come first in with(), since it opens an input.
  const std::vector<std::string> cover = {"-i", (dir / "cover.png").string(), "-map", "0:a",
                                          "-map", "1", "-c:v", "copy", "-disposition:v",
                                          "attached_pic"};
  struct Case {
    std::string file;
    std::vector<std::string> args;
  } cases[] = {
      {"a.mp3", with(cover, {"-c:a", "libmp3lame"})}, {"a.flac", with(cover, {"-c:a", "flac"})},
      {"a.m4a", with(cover, {"-c:a", "aac"})},        {"a.ogg", {"-c:a", "libvorbis"}},
      {"a.opus", {"-c:a", "libopus"}},                {"a.wav", {}},
      {"a.aiff", {"-write_id3v2", "1"}},
      {"a.aac", {"-c:a", "aac", "-f", "adts", "-write_id3v2", "1"}},
  };
  for (const auto& c : cases) {
    tagfix::make_audio(dir / c.file, with(c.args, FULL_TAGS));
    std::string whole = testsupport::read_file(dir / c.file);
    // The small sizes cut inside headers and tags, the fractions inside the audio, and the last
    // one just before the end. substr shortens a count past the end, but the last size would wrap
    // round for a file under 100 bytes.
    for (size_t keep : {size_t(0), size_t(4), size_t(12), size_t(100), size_t(1000),
                        whole.size() / 3, whole.size() / 2, whole.size() - 100}) {
      // One name per format, overwritten at each cut. Its two halves differ from every value in
      // FULL_TAGS, so the check below can tell a tag from the name fallback.
      fs::path cut = dir / ("Cut - Short" + fs::path(c.file).extension().string());
      testsupport::write_file(cut, whole.substr(0, keep));
      // Pictures are asked for, so that cuts through an embedded cover are tried as well.
      Info info = read(cut, true);
      // Only two outcomes pass: the title from the tags, or both halves of the name. An empty
      // title or a mix of the two fails.
      EXPECT_TRUE(info.title == "T\xC3\xAFtle" || (info.title == "Short" && info.artist == "Cut"))
          << c.file << " cut to " << keep << ": " << info.title;
    }
  }
}

// A date the reader does not understand falls back to the year item's first four characters.
TEST(Tags, YearFromDateOrYearItem) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  struct Case {
    // An empty string means that the item is not written at all.
    std::string date, year;
    std::optional<uint32_t> expected;
  } cases[] = {
      {"May of that year", "1999-05-01", 1999},
      {"May of that year", "99", std::nullopt},
      {"3001", "", std::nullopt},
      {"2004-02-29T10:00", "", 2004},
      {"", "+1970", std::nullopt},  // "+197" is the first four characters
      {"1969/07/20", "", 1969},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date + " | " + c.year);
    // FLAC keeps date and YEAR as separate items, which lets one file hold an unusable date beside
    // a usable year.
    fs::path p = dir / ("y" + std::to_string(n++) + ".flac");
    std::vector<std::string> args = {"-c:a", "flac", "-metadata", "title=x"};
    if (!c.date.empty()) args.insert(args.end(), {"-metadata", "date=" + c.date});
    if (!c.year.empty()) args.insert(args.end(), {"-metadata", "YEAR=" + c.year});
    tagfix::make_audio(p, args);
    EXPECT_EQ(read(p, false).year, c.expected);
  }
}

// Only the first four bytes count, and they must read as a number from 1000 to 2999 for the values
// tried here. So "1000x" passes, since the x comes fifth, while "199a" fails and "0999" is too
// small.
TEST(Tags, YearTextRule) {
  using library::tags::year_from_text;
  EXPECT_EQ(year_from_text("1999-05-01"), 1999u);
  EXPECT_EQ(year_from_text("+2001"), std::nullopt);  // "+200" → 200, out of range
  EXPECT_EQ(year_from_text("2999"), 2999u);
  EXPECT_EQ(year_from_text("1000x"), 1000u);
  EXPECT_EQ(year_from_text("0999"), std::nullopt);
  EXPECT_EQ(year_from_text("19"), std::nullopt);
  EXPECT_EQ(year_from_text("19\xC3\xA9"), std::nullopt);  // fourth byte inside a character
  EXPECT_EQ(year_from_text("199a"), std::nullopt);
}

// Files without usable tags, files that cannot be read and paths that name nothing all
// get their names split at the first " - ".
TEST(Tags, NameRules) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  // Makes one second of audio under the given name and reads it back. `args` can put a single tag
  // back in, as the "A - B" case does.
  auto untagged = [&](const std::string& name, std::vector<std::string> args = {}) {
    // "-map_metadata -1" drops copied tags and "+bitexact" keeps ffmpeg from naming itself in an
    // encoder tag. Values given with "-metadata" are still written.
    args.insert(args.end(), {"-map_metadata", "-1", "-fflags", "+bitexact", "-f",
                             name.ends_with(".flac") ? "flac" : "mp3"});
    tagfix::make_audio(dir / name, args);
    return read(dir / name, true);
  };
  Info a = untagged("Artist - Song.mp3");
  EXPECT_EQ(a.artist, "Artist");
  EXPECT_EQ(a.title, "Song");
  expect_near_second(a);

  Info b = untagged("Song - Live - 2001.flac");
  EXPECT_EQ(b.artist, "Song");
  EXPECT_EQ(b.title, "Live - 2001");

  // With an artist from the tags the name is not split: the title takes the whole stem, "A - B",
  // rather than "B".
  Info c = untagged("A - B.mp3", {"-metadata", "artist=X"});
  EXPECT_EQ(c.artist, "X");
  EXPECT_EQ(c.title, "A - B");

  // With no separator the stem is taken as it stands, outer spaces included. In the " Left  -
  // Right " case below, the halves of a split name are trimmed.
  Info d = untagged("  Spaced  .mp3");
  EXPECT_EQ(d.title, "  Spaced  ");
  EXPECT_EQ(d.artist, "");

  // These paths are meant not to exist, so the results rest on the name alone. An invalid UTF-8
  // byte becomes U+FFFD (EF BF BD), and only the last extension is removed.
  struct Case {
    std::string path, artist, title;
  } cases[] = {
      {"/-/Artist - Song.mp3", "Artist", "Song"},
      {"/-/ Left  -  Right .ogg", "Left", "Right"},
      {"/-/no dash.wav", "", "no dash"},
      {"/-/Artist - .mp3", "", "Artist - "},  // nothing after the dash: the whole stem
      {"/-/bad \xFF name.mp3", "", "bad \xEF\xBF\xBD name"},
      {"/-/archive.tar.gz", "", "archive.tar"},
  };
  for (const auto& k : cases) {
    Info i = read(k.path, true);
    EXPECT_EQ(i.artist, k.artist) << k.path;
    EXPECT_EQ(i.title, k.title) << k.path;
    EXPECT_FALSE(i.duration);
  }
  EXPECT_EQ(library::tags::name_only("X - Y.m4a").title, "Y");

  // Garbage, a folder, a FIFO (never opened: it would block) and a path with a NUL.
  testsupport::write_file(dir / "Garbage - File.mp3", std::string(5000, '\x01'));
  fs::create_directory(dir / "Folder - Name.mp3");
  // Checked with ASSERT because a missing pipe would give the same results below, and the FIFO
  // case would pass untested.
  ASSERT_EQ(mkfifo((dir / "Pipe - Name.mp3").c_str(), 0600), 0);
  for (std::string name : {"Garbage - File.mp3", "Folder - Name.mp3", "Pipe - Name.mp3"}) {
    Info i = read(dir / name, true);
    EXPECT_EQ(i.artist, name.substr(0, name.find(" - "))) << name;
    // Takes four characters after the separator, so each name in this list needs a four-letter
    // title: in "Garbage - File.mp3" the separator is at 7 and "File" starts at 10.
    EXPECT_EQ(i.title, name.substr(name.find(" - ") + 3, 4)) << name;
    EXPECT_FALSE(i.duration) << name;
    EXPECT_FALSE(i.picture) << name;
  }
  std::string with_nul = (dir / "Nul - Name.mp3").string();
  // Lands just before ".mp3", whose four characters are counted off. std::string keeps the NUL,
  // where a C string would end.
  with_nul.insert(with_nul.size() - 4, std::string(1, '\0'));
  EXPECT_EQ(read(with_nul, false).artist, "Nul");
}

// Pictures are read only when asked; a front cover wins over an earlier other picture.
TEST(Tags, PicturesOnlyWhenAsked) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir;
  // The sizes and formats differ so that the three files hold different bytes and a wrong choice
  // shows up in the comparison.
  tagfix::make_image(dir / "back.png", 16, 16);
  tagfix::make_image(dir / "front.png", 32, 24);
  tagfix::make_image(dir / "cover.jpg", 40, 40);
  std::string front = testsupport::read_file(dir / "front.png");
  std::string jpeg = testsupport::read_file(dir / "cover.jpg");
  // The back cover is mapped first, so taking the first picture would fail. ffmpeg derives the
  // picture type from the "comment" value of each video stream, and "-c:v copy" keeps the PNG
  // bytes unchanged for an exact comparison.
  std::vector<std::string> two_pictures = {
      "-i", (dir / "back.png").string(), "-i", (dir / "front.png").string(),
      "-map", "0:a", "-map", "1", "-map", "2", "-c:v", "copy",
      "-disposition:v", "attached_pic",
      "-metadata:s:v:0", "comment=Cover (back)", "-metadata:s:v:1", "comment=Cover (front)",
      "-metadata", "title=Pictured"};
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"p.mp3", with(two_pictures, {"-c:a", "libmp3lame"}), front},
      {"p.flac", with(two_pictures, {"-c:a", "flac"}), front},
      // MP4 covers have no type: the first one is taken.
      {"p.m4a",
       {"-i", (dir / "cover.jpg").string(), "-map", "0:a", "-map", "1", "-c:v", "copy",
        "-disposition:v", "attached_pic", "-c:a", "aac", "-metadata", "title=Pictured"},
       jpeg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    tagfix::make_audio(dir / c.file, c.args);
    Info without = read(dir / c.file, false);
    EXPECT_EQ(without.title, "Pictured");
    EXPECT_FALSE(without.picture);
    Info with_pic = read(dir / c.file, true);
    ASSERT_TRUE(with_pic.picture);
    EXPECT_EQ(*with_pic.picture, c.expected);
    // With the picture removed, the two results must be equal: asking for pictures changes no
    // other field.
    with_pic.picture.reset();
    EXPECT_EQ(with_pic, without);
  }
}
