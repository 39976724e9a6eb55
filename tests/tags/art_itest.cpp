// Cover thumbnails from real pictures (made by ffmpeg) and from songs with embedded covers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "library/art.h"
#include "library/art_image.h"
#include "library/scanner_read.h"
#include "support/support.h"
#include "tags/fixtures.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const FORMATS[] = {"png", "jpg", "bmp", "gif", "webp"};

}  // namespace

// Every format becomes a JPEG thumbnail that fits 300 by 300 with its proportions, keeps
// its colour (channel order included), and is stored under the picture's key.
TEST(Art, ThumbnailOfEachFormat) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir src, art;
  struct Size {
    int w, h;
    uint32_t ew, eh;
  } sizes[] = {{600, 400, 300, 200}, {200, 1000, 60, 300}, {120, 90, 120, 90}};
  for (const char* ext : FORMATS) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(ext) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      fs::path pic = src / ("c" + std::to_string(s.w) + "." + ext);
      tagfix::make_image(pic, s.w, s.h, "0xDA48AA");
      std::string bytes = testsupport::read_file(pic);
      auto key = library::art::store(art.path(), bytes);
      ASSERT_TRUE(key);
      EXPECT_EQ(*key, library::art::key(bytes));
      std::string jpeg = testsupport::read_file(art / (*key + ".jpg"));
      ASSERT_EQ(library::art::sniff(jpeg), library::art::Format::Jpeg);
      auto thumb = library::art::decode(jpeg);
      ASSERT_TRUE(thumb);
      EXPECT_EQ(thumb->width, s.ew);
      EXPECT_EQ(thumb->height, s.eh);
      const uint8_t* mid = &thumb->rgb[(size_t(thumb->height / 2) * thumb->width + thumb->width / 2) * 3];
      EXPECT_NEAR(mid[0], 0xDA, 12);
      EXPECT_NEAR(mid[1], 0x48, 12);
      EXPECT_NEAR(mid[2], 0xAA, 12);
    }
  }
  for (const auto& name : names_in(art.path())) EXPECT_TRUE(name.ends_with(".jpg")) << name;
}

// Damaged pictures give no thumbnail, no crash and no file.
TEST(Art, TruncatedPicturesGiveNothing) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir src, art;
  for (const char* ext : FORMATS) {
    fs::path pic = src / (std::string("t.") + ext);
    tagfix::make_image(pic, 160, 120);
    std::string bytes = testsupport::read_file(pic);
    ASSERT_TRUE(library::art::decode(bytes)) << ext;
    for (size_t keep : {bytes.size() / 2, bytes.size() * 9 / 10, size_t(40), size_t(3)}) {
      EXPECT_FALSE(library::art::store(art.path(), bytes.substr(0, keep))) << ext << " " << keep;
    }
  }
  EXPECT_FALSE(library::art::store(art.path(), ""));
  EXPECT_TRUE(names_in(art.path()).empty());
}

// Songs that embed the same cover share one thumbnail; an existing thumbnail is reused
// as it is; a cover that is no image leaves the song without a key but with its tags.
TEST(Art, ReadSongSharesAndReusesThumbnails) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir, art;
  tagfix::make_image(dir / "cover.png", 500, 500);
  std::string cover = testsupport::read_file(dir / "cover.png");
  auto song = [&](const std::string& name, const fs::path& picture) {
    tagfix::make_audio(dir / name,
                       {"-i", picture.string(), "-map", "0:a", "-map", "1", "-c:v", "copy",
                        "-disposition:v", "attached_pic", "-c:a", "libmp3lame",
                        "-metadata", "title=" + name});
  };
  song("one.mp3", dir / "cover.png");
  song("two.mp3", dir / "cover.png");

  auto one = library::scanner::read_song(dir / "one.mp3", art.path());
  EXPECT_EQ(one.tags.title, "one.mp3");
  EXPECT_FALSE(one.tags.picture);
  ASSERT_TRUE(one.art);
  EXPECT_EQ(*one.art, library::art::key(cover));
  const fs::path thumb = art / (*one.art + ".jpg");
  EXPECT_EQ(names_in(art.path()), std::vector<std::string>{*one.art + ".jpg"});

  // The second song finds the thumbnail and leaves it as it is.
  testsupport::write_file(thumb, "kept as it is");
  auto two = library::scanner::read_song(dir / "two.mp3", art.path());
  EXPECT_EQ(two.art, one.art);
  EXPECT_EQ(testsupport::read_file(thumb), "kept as it is");
  EXPECT_EQ(names_in(art.path()).size(), 1u);

  // A cover that is no image (PNG magic, then nothing valid), and one without bytes.
  tagfix::make_audio(dir / "raw.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"});
  std::string mp3 = testsupport::read_file(dir / "raw.mp3");
  std::string fake = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'x');
  for (const std::string& picture : {fake, std::string()}) {
    testsupport::write_file(dir / "three.mp3",
                            tagfix::id3v2({{"TIT2", "Three"}, {"TPE1", "Someone"}}, {picture}) + mp3);
    auto three = library::scanner::read_song(dir / "three.mp3", art.path());
    EXPECT_EQ(three.tags.title, "Three");
    EXPECT_EQ(three.tags.artist, "Someone");
    EXPECT_TRUE(three.tags.duration);
    EXPECT_FALSE(three.art);
  }
  EXPECT_EQ(names_in(art.path()).size(), 1u);

  // A missing art folder: the cover cannot be written, the tags still come.
  auto lost = library::scanner::read_song(dir / "one.mp3", dir / "no-such-folder");
  EXPECT_EQ(lost.tags.title, "one.mp3");
  EXPECT_FALSE(lost.art);
}

// Reader threads meeting the same new cover at once: each writes its own temporary file
// and renames it, so one whole thumbnail remains and every reader gets the same key.
TEST(Art, ConcurrentReadersShareOneThumbnail) {
  if (!testsupport::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir, art;
  tagfix::make_image(dir / "cover.jpg", 800, 800);
  tagfix::make_audio(dir / "song.flac",
                     {"-i", (dir / "cover.jpg").string(), "-map", "0:a", "-map", "1", "-c:v",
                      "copy", "-disposition:v", "attached_pic", "-c:a", "flac",
                      "-metadata", "title=Shared"});
  const std::string expected = library::art::key(testsupport::read_file(dir / "cover.jpg"));
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(art.path());
    fs::create_directory(art.path());
    std::vector<library::scanner::SongRead> results(8);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < results.size(); ++i)
      readers.emplace_back([&, i] { results[i] = library::scanner::read_song(dir / "song.flac", art.path()); });
    for (auto& t : readers) t.join();
    for (const auto& r : results) {
      EXPECT_EQ(r.tags.title, "Shared");
      EXPECT_EQ(r.art, expected);
    }
    EXPECT_EQ(names_in(art.path()), std::vector<std::string>{expected + ".jpg"});
    auto thumb = library::art::decode(testsupport::read_file(art / (expected + ".jpg")));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 300u);
  }
}
