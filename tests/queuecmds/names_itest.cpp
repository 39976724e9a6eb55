// Name learning: the library's names at once, the files' tags later, in chunks of 100.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/names.h"
#include "fixtures.h"
#include "library/db_songs.h"
#include "support/fake_app.h"
#include "support/support.h"

using commands::NameReading;
using library::db::file_song;
using library::db::radio_song;
using playlist::model::Song;

namespace {

// Collects the chunks a reading hands back (shared with the reader thread, which may
// outlive a failed test).
struct Chunks : std::enable_shared_from_this<Chunks> {
  // Guards `got`, which the reader thread fills while the test thread waits or reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<NameReading::Names> got;

  // The returned callback holds a shared_ptr to this object, so a late chunk still has somewhere
  // to go. The object must already be owned by a shared_ptr, otherwise shared_from_this() throws.
  std::function<void(NameReading::Names)> sink() {
    return [self = shared_from_this()](NameReading::Names names) {
      std::lock_guard lock(self->mutex);
      self->got.push_back(std::move(names));
      self->changed.notify_all();
    };
  }
  // Answers true as soon as at least n chunks are there, also when they came before the call, and
  // false after 120 seconds. The lock is released on return, so callers lock again before they
  // read `got`.
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), [&] { return got.size() >= n; });
  }
};

struct Names : testing::Test {
  testsupport::TempDir dir;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<library::Library> lib;

  void SetUp() override {
    lib = library::Library::start(dir / "data", [](const library::Status&) {});
    app->manage(lib);
  }
  // Only builds the path and creates nothing. The same string serves as library key, song location
  // and key in the chunks.
  std::string music(const std::string& name) { return (dir / "music" / name).string(); }
};

}  // namespace

TEST_F(Names, TwoHundredFiftyUnknownFilesAreReadInThreeChunks) {
  std::vector<Song> songs;
  for (int i = 0; i < 250; ++i) {
    const auto path = music("track " + std::to_string(i) + ".wav");
    // The title tag differs from the file name, so "track 7" and "Title 7" tell whether the tags
    // were read. 800 samples last about 0.1 seconds.
    qfix::write_wav(path, 800, "Title " + std::to_string(i), "Artist");
    songs.push_back(file_song(path));
  }
  // Changes the songs in place with what the library knows and returns the files still to be read.
  // Reading begins only with start().
  auto reading = commands::learn_names(*app, songs);
  ASSERT_EQ(reading.paths().size(), 250u);
  EXPECT_EQ(songs[7].title, "track 7");  // nothing read yet

  auto chunks = std::make_shared<Chunks>();
  std::move(reading).start(chunks->sink());
  ASSERT_TRUE(chunks->wait_for(3));
  // wait_for() returned without the lock, and it only promises at least three chunks, so the exact
  // count is checked here under the mutex.
  std::lock_guard lock(chunks->mutex);
  ASSERT_EQ(chunks->got.size(), 3u);
  EXPECT_EQ(chunks->got[0].size(), 100u);
  EXPECT_EQ(chunks->got[1].size(), 100u);
  EXPECT_EQ(chunks->got[2].size(), 50u);
  // In order: the first chunk holds the first hundred songs.
  const auto& first = chunks->got[0].at(music("track 99.wav"));
  EXPECT_EQ(first.title, "Title 99");
  EXPECT_EQ(first.artist, "Artist");
  ASSERT_TRUE(first.duration);
  EXPECT_NEAR(*first.duration, 0.1, 0.01);
  // 250 files make 100, 100 and 50, so the last song must be in the third chunk.
  EXPECT_TRUE(chunks->got[2].count(music("track 249.wav")));
}

TEST_F(Names, OnlyFilesWithoutADurationAreChosen) {
  qfix::write_wav(music("known.wav"), 800);
  qfix::write_wav(music("known-no-length.wav"), 800, "Read Me");
  qfix::write_wav(music("twice.wav"), 800, "Twice");
  qfix::add_track(*lib, music("known.wav"), "Known", "Lib", 99.0);
  // Known to the library but without a length, so it gets a library title and is still read.
  qfix::add_track(*lib, music("known-no-length.wav"), "Lib Title", "Lib", std::nullopt);

  // The file is never written. Its length of 5, as a playlist could supply, is enough to leave it
  // out.
  Song from_playlist = file_song(music("timed.wav"));
  from_playlist.duration = 5;
  Song missing = file_song(music("gone.wav"));
  missing.missing = true;
  std::vector<Song> songs = {file_song(music("known.wav")),
                             file_song(music("known-no-length.wav")),
                             radio_song("Station", "http://radio.example/s"),
                             missing,
                             from_playlist,
                             file_song(music("twice.wav")),
                             file_song(music("twice.wav"))};
  auto reading = commands::learn_names(*app, songs);
  // Of seven songs, three remain: the known file and the timed one have lengths, and the station
  // and the missing file are passed over. The order is kept and a repeated path stays repeated.
  EXPECT_EQ(reading.paths(),
            (std::vector<std::string>{music("known-no-length.wav"), music("twice.wav"), music("twice.wav")}));
  // The library's names are in place at once.
  EXPECT_EQ(songs[0].title, "Known");
  EXPECT_EQ(songs[0].duration, 99.0);
  EXPECT_EQ(songs[1].title, "Lib Title");

  auto chunks = std::make_shared<Chunks>();
  std::move(reading).start(chunks->sink());
  ASSERT_TRUE(chunks->wait_for(1));
  std::lock_guard lock(chunks->mutex);
  ASSERT_EQ(chunks->got.size(), 1u);
  // Three paths give two entries, because the chunk is a map keyed by path.
  EXPECT_EQ(chunks->got[0].size(), 2u);  // one entry per path: both songs of "twice" get it
  // The tag's title arrives here even though the library had already supplied "Lib Title".
  EXPECT_EQ(chunks->got[0].at(music("known-no-length.wav")).title, "Read Me");
}

TEST(NamesWithoutLibrary, EveryFileWithoutADurationGoesToTheReader) {
  auto app = testsupport::FakeApp::create();  // no library registered
  // The paths are chosen without looking at the disk, so these files need not exist. This reading
  // is dropped without being started.
  std::vector<Song> songs = {file_song("/nowhere/a.mp3"), file_song("/nowhere/b.mp3")};
  auto reading = commands::learn_names(*app, songs);
  EXPECT_EQ(reading.paths().size(), 2u);

  std::vector<Song> none;
  auto empty = commands::learn_names(*app, none);
  EXPECT_TRUE(empty.paths().empty());
  bool called = false;
  std::move(empty).start([&](NameReading::Names) { called = true; });
  EXPECT_FALSE(called);  // nothing to read, nothing sent
}
