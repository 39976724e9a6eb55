// The library scan over real trees of files made by ffmpeg, on a real database file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "library/db.h"
#include "library/scanner.h"
#include "support/support.h"
#include "tags/fixtures.h"
#include "util/text.h"

namespace fs = std::filesystem;
using library::db::Db;
using library::db::Track;
using library::scanner::Options;
using library::scanner::Outcome;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using Clock = std::chrono::steady_clock;

// Records the scan's progress reports; the clock stands still unless a test moves it.
struct Progress {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  bool due = false;
  std::function<Clock::time_point()> now = [] { return Clock::time_point{}; };

  library::ScanProgress make() {
    library::ScanProgress p;
    p.report = [this](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
    p.bump_due = [this] { return due; };
    p.now = [this] { return now(); };
    p.began = now();
    return p;
  }
};

struct Lib {
  TempDir dir;
  fs::path root = dir / "Music";
  fs::path art = dir / "art";
  Db db = (fs::create_directories(dir / "art"), Db::open(dir / "korv.db"));
  Progress progress;

  Lib() { fs::create_directories(root); }
  std::vector<std::string> folders() const { return {root.string()}; }
  Outcome scan(const std::vector<fs::path>& targets, const Options& options = {}) {
    progress.calls.clear();
    auto p = progress.make();
    return library::scanner::sync(db, targets, folders(), art, p, options);
  }
  Outcome rescan(const Options& options = {}) { return scan({root}, options); }
  std::map<std::string, Track> tracks() {
    std::map<std::string, Track> out;
    for (auto& t : db.tracks()) out[t.path] = t;
    return out;
  }
  std::string p(const std::string& rel) const { return (root / rel).string(); }
};

std::string dump(const std::map<std::string, Track>& tracks) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& [path, t] : tracks) j.push_back(t);
  return j.dump();
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::vector<std::string> TAGS = {"-metadata", "artist=Band", "-metadata", "album=Record",
                                       "-metadata", "date=2001",   "-metadata", "genre=Jazz"};

void make_song(const fs::path& path, const std::string& title, int track, std::vector<std::string> codec) {
  codec.insert(codec.end(), TAGS.begin(), TAGS.end());
  codec.insert(codec.end(), {"-metadata", "title=" + title, "-metadata", "track=" + std::to_string(track)});
  fs::create_directories(path.parent_path());
  tagfix::make_audio(path, codec);
}

// An MP3 with a title and the picture as its front cover.
void make_mp3_with_cover(const fs::path& path, const std::string& title, const fs::path& picture) {
  fs::create_directories(path.parent_path());
  tagfix::make_audio(path, {"-i", picture.string(), "-map", "0:a", "-map", "1", "-c:v", "copy",
                            "-disposition:v", "attached_pic", "-c:a", "libmp3lame", "-b:a", "32k",
                            "-metadata", "title=" + title});
}

// Sets a file's modification time (seconds and nanoseconds) without following a link.
void set_mtime(const fs::path& path, const struct timespec& when) {
  struct timespec times[2] = {{0, UTIME_OMIT}, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  return st.st_mtim;
}

bool have_ffmpeg() { return testsupport::have_program("ffmpeg"); }

}  // namespace

// A generated tree with every kind of entry a library folder meets: each music file gets
// a row with its tags, covers become one shared thumbnail, and only the six kinds of
// remark reach the notes.
TEST(Scan, GeneratedTreeGivesEveryTrackItsFields) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Lib lib;
  make_song(lib.root / "Band" / "01 one.mp3", "One", 1, {"-c:a", "libmp3lame", "-b:a", "32k"});
  make_song(lib.root / "Band" / "02 two.flac", "Two", 2, {"-c:a", "flac"});
  make_song(lib.root / "Band" / "03 three.m4a", "Three", 3, {"-c:a", "aac", "-b:a", "32k"});
  make_song(lib.root / "Band" / "04 four.ogg", "Four", 4, {"-c:a", "libvorbis"});
  make_song(lib.root / "Other" / "05 five.OPUS", "Five", 5, {"-c:a", "libopus", "-f", "opus"});
  make_song(lib.root / "06 six.wav", "Six", 6, {});
  tagfix::make_image(lib.dir / "cover.png", 64, 48);
  const std::string png = testsupport::read_file(lib.dir / "cover.png");
  make_mp3_with_cover(lib.root / "Covers" / "a.mp3", "Covered A", lib.dir / "cover.png");
  make_mp3_with_cover(lib.root / "Covers" / "b.mp3", "Covered B", lib.dir / "cover.png");
  write_file(lib.root / "Singer - Tune.mp3", std::string(4096, 'x'));  // not audio at all
  write_file(lib.root / "Band" / "cover.jpg", "jpeg");
  write_file(lib.root / "Band" / "mix.m3u", "01 one.mp3\n");
  write_file(lib.root / "Band" / "store.m4p", "p");
  write_file(lib.root / "old.wma", "w");
  write_file(lib.root / "old.ape", "a");
  write_file(lib.root / "caf\xe9.mp3", "x");                       // not UTF-8: noted
  write_file(lib.root / ".hidden" / "h.mp3", "x");                 // not entered
  write_file(lib.root / "Pics.photoslibrary" / "p.mp3", "x");      // a package: not entered
  fs::create_directories(lib.dir / "elsewhere");
  write_file(lib.dir / "elsewhere" / "linked.mp3", "x");
  fs::create_directory_symlink(lib.dir / "elsewhere", lib.root / "link");  // never followed
  fs::create_symlink(lib.dir / "elsewhere" / "linked.mp3", lib.root / "link.mp3");

  Outcome out = lib.rescan();
  EXPECT_EQ(out.read, 9u);
  EXPECT_EQ(out.deleted, 0u);
  EXPECT_TRUE(out.lists_changed);
  EXPECT_EQ(sorted(out.notes),
            sorted({lib.p("Band/store.m4p") + ": copy-protected", lib.p("old.wma") + ": format not supported",
                    lib.p("old.ape") + ": format not supported",
                    lib.p("caf\xef\xbf\xbd.mp3") + ": unreadable file name"}));
  EXPECT_EQ(lib.db.found_lists(), std::set<std::string>{lib.p("Band/mix.m3u")});
  EXPECT_EQ(lib.progress.calls.front(), std::make_pair(uint64_t(0), uint64_t(9)));
  EXPECT_EQ(lib.progress.calls.back(), std::make_pair(uint64_t(9), uint64_t(9)));

  auto tracks = lib.tracks();
  ASSERT_EQ(tracks.size(), 9u);
  struct Want {
    std::string rel, title;
    uint32_t track;
  } tagged[] = {{"Band/01 one.mp3", "One", 1},    {"Band/02 two.flac", "Two", 2},
                {"Band/03 three.m4a", "Three", 3}, {"Band/04 four.ogg", "Four", 4},
                {"Other/05 five.OPUS", "Five", 5}, {"06 six.wav", "Six", 6}};
  for (const auto& w : tagged) {
    SCOPED_TRACE(w.rel);
    ASSERT_TRUE(tracks.count(lib.p(w.rel)));
    const Track& t = tracks[lib.p(w.rel)];
    EXPECT_EQ(t.title, w.title);
    EXPECT_EQ(t.artist, "Band");
    EXPECT_EQ(t.album, "Record");
    EXPECT_EQ(t.genre, "Jazz");
    EXPECT_EQ(t.track, w.track);
    EXPECT_EQ(t.year, 2001u);
    ASSERT_TRUE(t.duration);
    EXPECT_NEAR(*t.duration, 1.0, 0.1);
    EXPECT_FALSE(t.art);
  }
  const std::string key = util::fnv1a64_hex(png);
  for (const char* rel : {"Covers/a.mp3", "Covers/b.mp3"}) {
    ASSERT_TRUE(tracks.count(lib.p(rel))) << rel;
    EXPECT_EQ(tracks[lib.p(rel)].art, key) << rel;
  }
  EXPECT_EQ(tracks[lib.p("Covers/a.mp3")].title, "Covered A");
  EXPECT_TRUE(fs::is_regular_file(lib.art / (key + ".jpg")));
  // Unreadable as audio, the file still has a row, named from its file name.
  const Track& named = tracks[lib.p("Singer - Tune.mp3")];
  EXPECT_EQ(named.artist, "Singer");
  EXPECT_EQ(named.title, "Tune");
  EXPECT_FALSE(named.duration);
}

// A rescan with nothing changed reads no file: a file overwritten with garbage of the same
// size and given back its modification time keeps its row as it was. A changed time or
// size, a rename and a removed folder are all noticed.
TEST(Scan, RescanReadsOnlyWhatChanged) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing";
  Lib lib;
  make_song(lib.root / "A" / "one.mp3", "One", 1, {"-c:a", "libmp3lame", "-b:a", "32k"});
  make_song(lib.root / "A" / "two.flac", "Two", 2, {"-c:a", "flac"});
  make_song(lib.root / "B" / "three.ogg", "Three", 3, {"-c:a", "libvorbis"});
  ASSERT_EQ(lib.rescan().read, 3u);
  const auto first = lib.tracks();

  const fs::path one = lib.root / "A" / "one.mp3";
  const auto when = mtime_of(one);
  const auto size = fs::file_size(one);
  write_file(one, std::string(size, '\0'));
  set_mtime(one, when);
  Outcome out = lib.rescan();
  EXPECT_EQ(out.read, 0u);
  EXPECT_EQ(out.deleted, 0u);
  EXPECT_FALSE(out.lists_changed);
  EXPECT_TRUE(out.notes.empty());
  EXPECT_TRUE(lib.progress.calls.empty());
  EXPECT_EQ(dump(lib.tracks()), dump(first));

  // One millisecond later counts as changed: the garbage is read now, under its name.
  auto later = when;
  later.tv_nsec += 1000000;
  if (later.tv_nsec >= 1000000000) {
    later.tv_sec += 1;
    later.tv_nsec -= 1000000000;
  }
  set_mtime(one, later);
  out = lib.rescan();
  EXPECT_EQ(out.read, 1u);
  EXPECT_EQ(lib.tracks()[one.string()].title, "one");
  EXPECT_EQ(lib.tracks()[one.string()].id, first.at(one.string()).id);  // the row keeps its id

  fs::rename(lib.root / "A" / "two.flac", lib.root / "A" / "deux.flac");
  fs::remove_all(lib.root / "B");
  out = lib.rescan();
  EXPECT_EQ(out.read, 1u);
  EXPECT_EQ(out.deleted, 2u);
  auto now = lib.tracks();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[lib.p("A/deux.flac")].title, "Two");
  EXPECT_FALSE(now.count(lib.p("A/two.flac")));
  EXPECT_FALSE(now.count(lib.p("B/three.ogg")));
}

// A library folder that vanished (a drive not connected) or lists nothing while songs are
// known in it keeps its songs, with the note that says why.
TEST(Scan, MissingDriveKeepsItsSongs) {
  Lib lib;
  write_file(lib.root / "a.mp3", "x");
  write_file(lib.root / "sub" / "b.mp3", "x");
  write_file(lib.root / "sub" / "mix.pls", "[playlist]\n");
  lib.rescan();
  ASSERT_EQ(lib.tracks().size(), 2u);
  const auto before = dump(lib.tracks());

  // The mount point is there but empty.
  fs::remove_all(lib.root);
  fs::create_directories(lib.root);
  Outcome out = lib.scan({lib.root, lib.root / "sub"});
  EXPECT_EQ(out.notes,
            std::vector<std::string>{lib.root.string() + ": this folder is empty; keeping its songs in case a drive is missing"});
  EXPECT_EQ(out.deleted, 0u);
  EXPECT_FALSE(out.lists_changed);
  EXPECT_EQ(dump(lib.tracks()), before);

  // The folder itself is gone.
  fs::remove(lib.root);
  out = lib.rescan();
  EXPECT_EQ(out.notes, std::vector<std::string>{lib.root.string() +
                                                ": folder not available (No such file or directory (os error 2))"});
  EXPECT_EQ(dump(lib.tracks()), before);
  EXPECT_EQ(lib.db.found_lists().size(), 1u);

  // A path where a folder should be is no folder either (ENOTDIR).
  write_file(lib.root, "not a folder");
  out = lib.rescan();
  EXPECT_EQ(out.notes, std::vector<std::string>{lib.root.string() + ": folder not available (Not a directory (os error 20))"});
  EXPECT_EQ(dump(lib.tracks()), before);

  // An empty library folder without known songs is simply empty.
  Lib fresh;
  out = fresh.rescan();
  EXPECT_TRUE(out.notes.empty());
}

// What lies under a path that cannot be examined stays; so does what is known inside a
// hidden folder or a package, and targets inside them are not scanned at all.
TEST(Scan, TroubledHiddenAndPackagePathsKeepTheirSongs) {
  Lib lib;
  // A folder whose path is too long to examine (ENAMETOOLONG): its parent is made step by
  // step, the folder itself relative to its parent, as the whole path cannot be used.
  std::string deep = lib.root.string();
  const std::string part(200, 'd');
  while (deep.size() < 3900) {
    deep += "/" + part;
    ASSERT_EQ(mkdir(deep.c_str(), 0777), 0) << deep.size();
  }
  const std::string too_long = deep + "/" + part;
  const int parent_fd = open(deep.c_str(), O_DIRECTORY | O_RDONLY);
  ASSERT_GE(parent_fd, 0);
  ASSERT_EQ(mkdirat(parent_fd, part.c_str(), 0777), 0);
  write_file(lib.root / ".hidden" / "h.mp3", "x");
  write_file(lib.root / "Pics.photoslibrary" / "p.mp3", "x");
  write_file(lib.root / "plain.mp3", "x");
  library::db::Scanned known;
  for (const std::string& path : {too_long + "/kept.mp3", lib.p(".hidden/old.mp3"),
                                  lib.p("Pics.photoslibrary/old.mp3"), lib.p("gone.mp3")}) {
    known.path = path;
    known.title = "known";
    lib.db.save({known});
  }

  Outcome out = lib.rescan();
  EXPECT_EQ(out.notes, std::vector<std::string>{util::utf8_lossy(too_long) + ": File name too long (os error 36)"});
  EXPECT_EQ(out.read, 1u);
  EXPECT_EQ(out.deleted, 1u);  // gone.mp3 only
  auto tracks = lib.tracks();
  EXPECT_TRUE(tracks.count(too_long + "/kept.mp3"));
  EXPECT_TRUE(tracks.count(lib.p(".hidden/old.mp3")));
  EXPECT_TRUE(tracks.count(lib.p("Pics.photoslibrary/old.mp3")));
  EXPECT_FALSE(tracks.count(lib.p(".hidden/h.mp3")));
  EXPECT_FALSE(tracks.count(lib.p("gone.mp3")));

  // Watcher paths inside a hidden folder or a package are ignored, gone or not.
  out = lib.scan({lib.root / ".hidden" / "old.mp3", lib.root / ".hidden", lib.root / "Pics.photoslibrary" / "new.mp3"});
  EXPECT_EQ(out.read + out.deleted, 0u);
  EXPECT_TRUE(lib.tracks().count(lib.p(".hidden/old.mp3")));
  // A target under no library folder is ignored.
  out = lib.scan({lib.dir / "elsewhere.mp3"});
  EXPECT_EQ(out.read + out.deleted, 0u);

  unlinkat(parent_fd, part.c_str(), AT_REMOVEDIR);  // too long for the folder's clean-up
  close(parent_fd);
}

// Watcher-style targets: a vanished file's track goes, a new file is read, overlapping
// targets record a file once, and found playlists outside the walked roots stay.
TEST(Scan, TargetsScanOnlyWhatTheyCover) {
  Lib lib;
  write_file(lib.root / "a" / "1.mp3", "x");
  write_file(lib.root / "a" / "2.mp3", "x");
  write_file(lib.root / "b" / "3.mp3", "x");
  write_file(lib.root / "b" / "list.m3u", "3.mp3\n");
  write_file(lib.root / "a" / "list.m3u8", "1.mp3\n");
  ASSERT_EQ(lib.rescan().read, 3u);

  fs::remove(lib.root / "a" / "1.mp3");
  fs::remove(lib.root / "a" / "list.m3u8");
  write_file(lib.root / "a" / "new.mp3", "x");
  Outcome out = lib.scan({lib.root / "a" / "1.mp3", lib.root / "a" / "list.m3u8", lib.root / "a",
                          lib.root / "a" / "new.mp3"});
  EXPECT_EQ(out.read, 1u);  // new.mp3, reached twice
  EXPECT_EQ(out.deleted, 1u);
  EXPECT_TRUE(out.lists_changed);
  EXPECT_EQ(lib.db.found_lists(), std::set<std::string>{lib.p("b/list.m3u")});
  auto tracks = lib.tracks();
  EXPECT_EQ(tracks.size(), 3u);
  EXPECT_TRUE(tracks.count(lib.p("b/3.mp3")));
  EXPECT_TRUE(tracks.count(lib.p("a/new.mp3")));

  // Scanning b again changes nothing, found playlists included.
  out = lib.scan({lib.root / "b"});
  EXPECT_FALSE(out.lists_changed);
  EXPECT_EQ(out.read + out.deleted, 0u);
}

// Found playlists under a folder that cannot be examined stay, like its songs: a folder
// whose parent became a file (ENOTDIR, which root meets as well as anyone).
TEST(Scan, FoundPlaylistsUnderAnUnreadableFolderStay) {
  Lib lib;
  write_file(lib.root / "a" / "list.m3u", "1.mp3\n");
  write_file(lib.root / "a" / "sub" / "x" / "old.m3u", "1.mp3\n");
  ASSERT_TRUE(lib.rescan().lists_changed);
  const std::set<std::string> both = {lib.p("a/list.m3u"), lib.p("a/sub/x/old.m3u")};
  ASSERT_EQ(lib.db.found_lists(), both);
  fs::remove_all(lib.root / "a" / "sub");
  write_file(lib.root / "a" / "sub", "not a folder now");
  Outcome out = lib.scan({lib.root / "a" / "sub" / "x"});
  EXPECT_EQ(out.notes, std::vector<std::string>{lib.p("a/sub/x") + ": Not a directory (os error 20)"});
  EXPECT_FALSE(out.lists_changed);
  EXPECT_EQ(lib.db.found_lists(), both);
  // Once it can be examined again and holds no playlist, its entry goes.
  fs::remove(lib.root / "a" / "sub");
  fs::create_directories(lib.root / "a" / "sub" / "x");
  out = lib.scan({lib.root / "a" / "sub" / "x"});
  EXPECT_TRUE(out.lists_changed);
  EXPECT_EQ(lib.db.found_lists(), std::set<std::string>{lib.p("a/list.m3u")});
}

// A reader that fails unexpectedly still gives the file a row under its name; a file that
// vanished before its reading gets its name too.
TEST(Scan, FailedReadingsKeepARow) {
  Lib lib;
  write_file(lib.root / "Crash - Song.mp3", "x");
  write_file(lib.root / "fine.mp3", "x");
  write_file(lib.root / "Gone - Soon.flac", "x");
  Options options;
  options.read = [&](const fs::path& file, const fs::path& art) {
    if (file.filename() == "Crash - Song.mp3") throw std::runtime_error("decoder fault");
    if (file.filename() == "Gone - Soon.flac") fs::remove(file);  // ENOENT on reading
    return library::scanner::read_song(file, art);
  };
  Outcome out = lib.rescan(options);
  EXPECT_EQ(out.read, 3u);
  EXPECT_TRUE(out.notes.empty());
  auto tracks = lib.tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[lib.p("Crash - Song.mp3")].artist, "Crash");
  EXPECT_EQ(tracks[lib.p("Crash - Song.mp3")].title, "Song");
  EXPECT_EQ(tracks[lib.p("fine.mp3")].title, "fine");
  EXPECT_EQ(tracks[lib.p("Gone - Soon.flac")].title, "Soon");
}

// 1,234 new files are stored in batches of 500, 500 and 234; progress is reported at
// multiples of 20 only, and between them only when the bump is due or 150 ms have passed.
TEST(Scan, BatchesAndProgressThrottling) {
  Lib lib;
  for (int i = 0; i < 1234; ++i) write_file(lib.root / ("f" + std::to_string(i) + ".mp3"), "");
  std::vector<size_t> batches;
  Options options;
  options.read = [](const fs::path& file, const fs::path&) {
    library::scanner::SongRead r;
    r.tags.title = file.filename().string();
    return r;
  };
  options.save = [&](Db& db, const std::vector<library::db::Scanned>& batch) {
    batches.push_back(batch.size());
    db.save(batch);
  };
  struct Case {
    const char* what;
    bool due;
    int64_t step_ms;  // how far the clock moves at each look
    std::vector<uint64_t> reported;  // done values of the reports between (0, n) and (n, n)
  };
  std::vector<uint64_t> every20;
  for (uint64_t d = 20; d <= 1220; d += 20) every20.push_back(d);
  std::vector<uint64_t> every80;  // 40 ms a look: more than 150 ms at every 4th look
  for (uint64_t d = 80; d <= 1220; d += 80) every80.push_back(d);
  const Case cases[] = {
      {"frozen clock, no bump due", false, 0, {}},
      {"bump due", true, 0, every20},
      {"clock moving", false, 40, every80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lib.db.connection().exec("DELETE FROM tracks");
    batches.clear();
    lib.progress.due = c.due;
    auto ms = std::make_shared<int64_t>(0);
    // The clock is looked at when the sync begins, then at every 20th record.
    lib.progress.now = [ms, step = c.step_ms] {
      auto t = Clock::time_point(std::chrono::milliseconds(*ms));
      *ms += step;
      return t;
    };
    Outcome out = lib.rescan(options);
    EXPECT_EQ(out.read, 1234u);
    EXPECT_EQ(batches, (std::vector<size_t>{500, 500, 234}));
    ASSERT_GE(lib.progress.calls.size(), 2u);
    EXPECT_EQ(lib.progress.calls.front(), std::make_pair(uint64_t(0), uint64_t(1234)));
    EXPECT_EQ(lib.progress.calls.back(), std::make_pair(uint64_t(1234), uint64_t(1234)));
    std::vector<uint64_t> between;
    for (size_t i = 1; i + 1 < lib.progress.calls.size(); ++i) between.push_back(lib.progress.calls[i].first);
    EXPECT_EQ(between, c.reported);
    EXPECT_EQ(lib.db.tracks().size(), 1234u);
  }
}

// A batch that cannot be stored ends the scan with the database's text once every reader
// has stopped; the batches stored before stay, and the next scan reads only the rest.
TEST(Scan, StoringFailureEndsTheScanAndKeepsEarlierBatches) {
  Lib lib;
  for (int i = 0; i < 1300; ++i) write_file(lib.root / ("f" + std::to_string(i) + ".mp3"), "");
  std::atomic<int> reading{0};
  Options options;
  options.readers = 8;
  options.read = [&](const fs::path& file, const fs::path&) {
    ++reading;
    library::scanner::SongRead r;
    r.tags.title = file.filename().string();
    --reading;
    return r;
  };
  int saves = 0;
  options.save = [&](Db& db, const std::vector<library::db::Scanned>& batch) {
    if (++saves == 2) throw library::db::Error("library database: disk I/O error");
    db.save(batch);
  };
  try {
    lib.rescan(options);
    ADD_FAILURE() << "the scan did not fail";
  } catch (const library::db::Error& e) {
    EXPECT_STREQ(e.what(), "library database: disk I/O error");
  }
  EXPECT_EQ(reading.load(), 0);
  EXPECT_EQ(lib.db.tracks().size(), 500u);
  options.save = {};
  EXPECT_EQ(lib.rescan(options).read, 800u);
}
