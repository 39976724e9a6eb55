// The folder-watch collector's timing on a manual clock, and the filter of watched paths.
#include <gtest/gtest.h>

#include "library/watcher.h"
#include "support/support.h"

namespace fs = std::filesystem;
using library::watcher::Batch;
using library::watcher::Clock;
using namespace std::chrono_literals;

namespace {

Clock::time_point at(std::chrono::milliseconds ms) { return Clock::time_point(ms); }

std::vector<fs::path> paths(std::initializer_list<const char*> list) {
  std::vector<fs::path> out;
  for (auto p : list) out.emplace_back(p);
  return out;
}

}  // namespace

// A burst goes out QUIET after its last path, each path once.
TEST(Collector, QuietWindowAfterTheLastPath) {
  Batch b;
  EXPECT_FALSE(b.deadline());
  EXPECT_FALSE(b.add("/m/b.mp3", at(0ms)));
  EXPECT_EQ(b.deadline(), at(800ms));
  for (int i = 1; i <= 11; ++i) EXPECT_FALSE(b.add(i % 2 ? "/m/a.mp3" : "/m/b.mp3", at(i * 80ms)));
  EXPECT_EQ(b.deadline(), at(880ms + 800ms));
  EXPECT_EQ(b.take(), paths({"/m/a.mp3", "/m/b.mp3"}));
  EXPECT_FALSE(b.is_open());
  EXPECT_FALSE(b.deadline());
}

// While paths keep coming, the batch goes out with the first one that arrives more than
// 5 s after the batch began: exactly 5 s is not enough.
TEST(Collector, CapOfFiveSeconds) {
  Batch b;
  EXPECT_FALSE(b.add("/m/a.mp3", at(1000ms)));
  EXPECT_FALSE(b.add("/m/b.mp3", at(6000ms)));  // exactly 5 s
  auto out = b.add("/m/c.mp3", at(6001ms));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, paths({"/m/a.mp3", "/m/b.mp3", "/m/c.mp3"}));
  EXPECT_FALSE(b.is_open());

  // A file that changes every 100 ms: one batch of that one path about every 5.1 s.
  Batch steady;
  std::vector<int64_t> sent_at;
  for (int64_t t = 0; t <= 20000; t += 100) {
    if (auto got = steady.add("/m/x.mp3", at(std::chrono::milliseconds(t)))) {
      EXPECT_EQ(*got, paths({"/m/x.mp3"}));
      sent_at.push_back(t);
    }
  }
  EXPECT_EQ(sent_at, (std::vector<int64_t>{5100, 10300, 15500}));
}

// Only paths that can matter start work: music and playlist files by name, existing
// folders, and paths that are gone. A cover image or a document starts nothing.
TEST(Collector, FilterKeepsPathsThatMatter) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "cover.jpg", "jpeg");
  testsupport::write_file(dir / "notes.txt", "t");
  testsupport::write_file(dir / "song.FLAC", "x");
  std::filesystem::create_directories(dir / "Album");
  std::filesystem::create_symlink(dir / "Album", dir / "link");
  struct Case {
    std::string path;
    bool matters;
  } cases[] = {
      {(dir / "cover.jpg").string(), false},
      {(dir / "notes.txt").string(), false},
      {(dir / "link").string(), false},  // a link to a folder is no folder here
      {(dir / "song.FLAC").string(), true},
      {(dir / "not-yet.mp3").string(), true},
      {(dir / "mix.m3u8").string(), true},
      {(dir / "Album").string(), true},
      {(dir / "gone.jpg").string(), true},
      {(dir / "gone-folder").string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(library::watcher::matters(c.path), c.matters) << c.path;
}

// Errors and lost events send every library folder; access events send nothing.
TEST(Collector, HandlerForwardsRescansAndFilteredPaths) {
  using platform::inotify::Event;
  using platform::inotify::Kind;
  const std::vector<std::string> folders = {"/a", "/b"};
  auto event = [](Kind kind, std::vector<std::string> paths, bool lost = false) {
    Event e;
    e.kind = kind;
    e.paths = std::move(paths);
    e.need_rescan = lost;
    return platform::inotify::Report(e);
  };
  EXPECT_EQ(library::watcher::forward(util::Err{"broken"}, folders), folders);
  EXPECT_EQ(library::watcher::forward(event(Kind::Other, {}, true), folders), folders);
  EXPECT_TRUE(library::watcher::forward(event(Kind::Access, {"/a/x.mp3"}), folders).empty());
  EXPECT_EQ(library::watcher::forward(event(Kind::Create, {"/a/x.mp3", "/a/y.txt", "/a/z.pls"}), folders),
            (std::vector<std::string>{"/a/x.mp3", "/a/y.txt", "/a/z.pls"}));  // y.txt is gone: it counts
}
