// The queue keeper with a clock the test drives: each tick lets the keeper finish one
// 500 ms sleep, look at the engine once and go back to sleep.
#include <gtest/gtest.h>

#include "commands/keeper.h"
#include "fixtures.h"
#include "library/db_songs.h"
#include "library/db_sqlite.h"
#include "rig.h"
#include "support/support.h"

using library::db::file_song;
using library::db::radio_song;
using nlohmann::json;
using playlist::model::Queue;
using playlist::model::Repeat;
using playlist::model::Song;
using namespace std::chrono_literals;

namespace {

class Stepper {
 public:
  commands::KeeperTiming timing() {
    return {[this] {
              std::lock_guard lock(mutex_);
              return start_ + elapsed_;
            },
            [this](std::chrono::milliseconds d) { return sleep(d); }};
  }
  // The keeper has finished its restore and sleeps in its watch.
  bool watching() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 60s, [&] { return entered_ >= 1; });
  }
  // The keeper is polling for its restore to land.
  bool polling() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 60s, [&] { return polls_ >= 1; });
  }
  // One watch period: wakes the keeper and waits until it sleeps again.
  void tick() {
    std::unique_lock lock(mutex_);
    const int target = entered_ + 1;
    ++granted_;
    wake_.notify_all();
    ASSERT_TRUE(wake_.wait_for(lock, 60s, [&] { return entered_ >= target; }));
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
  }
  // The keeper was told to end (its sleep answered false).
  bool ended() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 60s, [&] { return ends_ > 0; });
  }
  std::chrono::milliseconds elapsed() {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }

 private:
  bool sleep(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    if (d < 500ms) {  // the restore's poll runs on its own
      ++polls_;
      elapsed_ += d;
      wake_.notify_all();
      lock.unlock();
      std::this_thread::sleep_for(1ms);
      lock.lock();
      return !stopped_;
    }
    ++entered_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return stopped_ || granted_ > 0; });
    if (stopped_) {
      ++ends_;
      wake_.notify_all();
      return false;
    }
    --granted_;
    elapsed_ += d;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  int entered_ = 0;
  int granted_ = 0;
  int polls_ = 0;
  int ends_ = 0;
  bool stopped_ = false;
};

// A program with its keeper thread, stopped and joined at the end.
struct Kept {
  std::unique_ptr<qrig::Program> p;
  Stepper stepper;
  std::thread keeper;

  explicit Kept(const std::filesystem::path& data, bool open = true)
      : p(std::make_unique<qrig::Program>(data, open)) {}
  void start() {
    keeper = std::thread([this] { commands::keep_queue(p->app, stepper.timing()); });
  }
  // The keeper watches, and everything it sent in its restore has been applied (it stops
  // polling once the restore's replacement has landed, maybe before its preferences edit).
  bool restored() {
    if (!stepper.watching()) return false;
    p->settle();
    return true;
  }
  ~Kept() {
    stepper.stop();
    p->gate->open();
    if (keeper.joinable()) keeper.join();
  }
};

std::vector<std::string> locations(const std::vector<Song>& songs) {
  std::vector<std::string> out;
  for (const auto& s : songs) out.push_back(s.location());
  return out;
}

void seed_queue(const std::filesystem::path& data, const std::vector<Song>& songs) {
  auto lib = library::Library::start(data, [](const library::Status&) {});
  lib->save_queue(songs);
}

std::vector<Song> three() { return {file_song("/m/1.mp3"), file_song("/m/2.mp3"), radio_song("R", "http://r.example")}; }

}  // namespace

TEST(Keeper, MistypedSettingsFallBack) {
  struct Case {
    json settings;
    std::optional<size_t> index;
  };
  const Case cases[] = {
      {{{"queueIndex", -1}, {"shuffle", "true"}, {"repeat", "ONE"}}, 0},
      {{{"queueIndex", 2.5}, {"repeat", {{"one", nullptr}}}, {"eq", "flat"}}, 0},
      {{{"queueIndex", "3"}}, 0},
      {{{"queueIndex", 2}}, 2},
      {{{"queueIndex", 7}}, 0},  // past the end: the first entry
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    seed_queue(dir / "data", three());
    testsupport::write_file(dir / "data" / "settings.json", c.settings.dump());
    Kept k(dir / "data");
    k.start();
    ASSERT_TRUE(k.restored());
    const auto s = k.p->snap();
    EXPECT_EQ(s.count, 3u) << c.settings.dump();
    EXPECT_EQ(s.index, c.index) << c.settings.dump();
    EXPECT_FALSE(s.shuffle);
    EXPECT_EQ(s.repeat, Repeat::Off);
    EXPECT_EQ(s.queue_version, 3u);  // the replacement, then the preferences in two steps
    EXPECT_EQ(s.status, audio::engine::Status::Stopped);
  }
}

TEST(Keeper, AnEmptySavedQueueIsSavedAsEmptyWithNoIndex) {
  testsupport::TempDir dir;
  Kept k(dir / "data");
  k.start();
  ASSERT_TRUE(k.restored());
  for (int i = 0; i < 4; ++i) k.stepper.tick();  // seen, then still for more than a second
  EXPECT_TRUE(k.p->settings->get("queueIndex").is_null());
  EXPECT_TRUE(testsupport::read_file(dir / "data" / "settings.json").find("\"queueIndex\": null") !=
              std::string::npos);
}

TEST(Keeper, AQueueThatChangesEvery800MsIsSavedOnlyAtShutdown) {
  testsupport::TempDir dir;
  Kept k(dir / "data");
  k.start();
  ASSERT_TRUE(k.restored());
  auto& p = *k.p;
  // Changes at 0, 800, 1600, ... ms; the keeper looks at 500, 1000, 1500, ... ms.
  int changes = 0;
  for (int tick = 1; tick <= 12; ++tick) {
    while (changes * 800 < tick * 500) {
      p.engine->edit([n = changes](Queue& q, uint64_t c) { q.insert({file_song("/m/" + std::to_string(n) + ".mp3")}, {}, c); });
      p.settle();
      ++changes;
    }
    k.stepper.tick();
  }
  EXPECT_TRUE(p.library->load_queue().empty());
  EXPECT_TRUE(p.settings->get("queueIndex").is_null());

  commands::save_queue(*p.app);  // shutdown
  EXPECT_EQ(p.library->load_queue().size(), static_cast<size_t>(changes));
  EXPECT_EQ(p.settings->get("queueIndex"), 0);
}

TEST(Keeper, MovingToAnotherEntryRewritesOnlyTheIndex) {
  testsupport::TempDir dir;
  seed_queue(dir / "data", three());
  Kept k(dir / "data");
  k.start();
  ASSERT_TRUE(k.restored());
  auto& p = *k.p;
  for (int i = 0; i < 4; ++i) k.stepper.tick();
  ASSERT_EQ(p.settings->get("queueIndex"), 0);

  // A marker in the stored list shows whether the list is written again.
  p.library->save_queue({file_song("/marker.mp3")});
  const auto ids = p.engine->queue([](const Queue& q) { return std::vector<uint64_t>{q.entries[0].id, q.entries[1].id}; });
  p.engine->send(audio::engine::Cmd{audio::engine::Cmd::Jump{ids[1]}});
  ASSERT_TRUE(qrig::eventually([&] { return p.snap().id == ids[1]; }));
  for (int i = 0; i < 4; ++i) k.stepper.tick();
  EXPECT_EQ(p.settings->get("queueIndex"), 1);
  EXPECT_EQ(locations(p.library->load_queue()), std::vector<std::string>{"/marker.mp3"});

  // A second save with nothing changed writes nothing.
  p.settings->set("queueIndex", 5);
  commands::save_queue(*p.app);
  EXPECT_EQ(p.settings->get("queueIndex"), 5);
}

TEST(Keeper, QuittingBeforeTheRestoreLandedWritesNothing) {
  testsupport::TempDir dir;
  seed_queue(dir / "data", three());
  testsupport::write_file(dir / "data" / "settings.json", R"({"queueIndex": 2})");
  Kept k(dir / "data", /*open=*/false);  // the engine applies nothing yet
  auto& p = *k.p;
  p.app->add_exit_hook([](commands::App& a) { commands::save_queue(a); });
  // The user adds a song before the keeper's restore reaches the engine.
  p.engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/user.mp3")}, {}, c); });
  k.start();
  ASSERT_TRUE(k.stepper.polling());
  p.app->run_exit_hooks();
  EXPECT_EQ(locations(p.library->load_queue()), locations(three()));
  EXPECT_EQ(testsupport::read_file(dir / "data" / "settings.json"), R"({"queueIndex": 2})");

  // Once the engine runs, the restore is ignored, the shuffle and repeat edit applies, and
  // the user's queue is what gets saved.
  p.gate->open();
  ASSERT_TRUE(k.restored());
  EXPECT_EQ(locations(p.engine->queue([](const Queue& q) { return q.songs(); })),
            std::vector<std::string>{"/user.mp3"});
  EXPECT_EQ(p.version(), 3u);
  p.app->run_exit_hooks();
  EXPECT_EQ(locations(p.library->load_queue()), std::vector<std::string>{"/user.mp3"});
  EXPECT_EQ(p.settings->get("queueIndex"), 0);
}

TEST(Keeper, AFailedLoadEndsTheKeeperAndNothingIsEverSaved) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "data" / "korv.db");  // no database can be opened
  testsupport::write_file(dir / "data" / "settings.json", R"({"queueIndex": 2})");
  Kept k(dir / "data");
  testing::internal::CaptureStderr();
  commands::keep_queue(k.p->app, k.stepper.timing());  // returns: the restore failed
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t line = err.find("playlist not restored: library database: ");
  ASSERT_NE(line, std::string::npos) << err;
  EXPECT_TRUE(line == 0 || err[line - 1] == '\n') << err;
  EXPECT_NE(err.find('\n', line), std::string::npos) << err;

  k.p->engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/user.mp3")}, {}, c); });
  k.p->settle();
  commands::save_queue(*k.p->app);
  EXPECT_EQ(testsupport::read_file(dir / "data" / "settings.json"), R"({"queueIndex": 2})");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / "korv.db"));
}

TEST(Keeper, AFailedSaveIsReportedAndTriedAgain) {
  testsupport::TempDir dir;
  Kept k(dir / "data");
  k.start();
  ASSERT_TRUE(k.restored());
  auto& p = *k.p;
  p.engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/a.mp3")}, {}, c); });
  p.settle();
  // The database file replaced by a folder: every write fails.
  std::filesystem::remove(dir / "data" / "korv.db");
  std::filesystem::remove(dir / "data" / "korv.db-wal");
  std::filesystem::remove(dir / "data" / "korv.db-shm");
  std::filesystem::create_directories(dir / "data" / "korv.db");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) k.stepper.tick();  // seen, still, then two failed saves
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("playlist not saved: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_TRUE(p.settings->get("queueIndex").is_null());  // nothing marked saved

  std::filesystem::remove(dir / "data" / "korv.db");
  k.stepper.tick();
  EXPECT_EQ(p.settings->get("queueIndex"), 0);
  EXPECT_EQ(locations(p.library->load_queue()), std::vector<std::string>{"/a.mp3"});
}

TEST(Keeper, TheQueueAndItsPreferencesSurviveARestart) {
  testsupport::TempDir dir;
  std::vector<std::string> before;
  json eq = {{"on", true}, {"preamp", 3.5}, {"bands", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}};
  {
    Kept first(dir / "data");
    first.start();
    ASSERT_TRUE(first.restored());
    auto& p = *first.p;
    p.engine->edit([](Queue& q, uint64_t c) {
      q.insert({file_song("/m/a.mp3"), file_song("/m/b.mp3"), radio_song("R", "http://r.example"),
                file_song("/m/c.mp3")},
               {}, c);
    });
    p.settle();
    const auto id = p.engine->queue([](const Queue& q) { return q.entries[3].id; });
    p.engine->send(audio::engine::Cmd{audio::engine::Cmd::Jump{id}});
    ASSERT_TRUE(qrig::eventually([&] { return p.snap().id == id; }));
    p.ok("set_shuffle", {{"on", true}});
    p.ok("set_repeat", {{"repeat", "all"}});
    ASSERT_FALSE(p.settings->set("eq", eq));
    p.settle();
    before = locations(p.engine->queue([](const Queue& q) { return q.songs(); }));
    commands::save_queue(*p.app);  // the exit save
  }
  Kept second(dir / "data");
  second.start();
  ASSERT_TRUE(second.restored());
  auto& p = *second.p;
  const auto s = p.snap();
  EXPECT_EQ(locations(p.engine->queue([](const Queue& q) { return q.songs(); })), before);
  EXPECT_EQ(s.index, std::optional<size_t>(3));
  EXPECT_TRUE(s.shuffle);
  EXPECT_EQ(s.repeat, Repeat::All);
  EXPECT_EQ(s.status, audio::engine::Status::Stopped);
  EXPECT_EQ(json(s.eq), json(eq.get<audio::eq::Settings>()));
  const auto order = p.engine->queue([](const Queue& q) { return q.order; });
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.front(), s.id);  // the restored entry leads the shuffle order
}

TEST(Keeper, StartedForTheProgramItSavesOnEveryExitRequest) {
  testsupport::TempDir dir;
  Kept k(dir / "data");
  auto& p = *k.p;
  commands::start_queue_keeper(p.app, k.stepper.timing());
  ASSERT_TRUE(k.restored());
  p.engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/a.mp3"), file_song("/b.mp3")}, {}, c); });
  p.settle();
  p.app->run_exit_hooks();
  EXPECT_EQ(locations(p.library->load_queue()), (std::vector<std::string>{"/a.mp3", "/b.mp3"}));
  EXPECT_EQ(p.settings->get("queueIndex"), 0);
  k.stepper.stop();
  ASSERT_TRUE(k.stepper.ended());  // the detached keeper is done with this program
}

TEST(Keeper, TheExitSaveWaitsOnceMoreForAWriterThatHeldTheLibraryPastTheBusyTimeOut) {
  testsupport::TempDir dir;
  Kept k(dir / "data");
  auto& p = *k.p;
  commands::start_queue_keeper(p.app, k.stepper.timing());
  ASSERT_TRUE(k.restored());
  p.engine->edit([](Queue& q, uint64_t c) { q.insert({file_song("/last.mp3")}, {}, c); });
  p.settle();

  // A side connection holds the write lock for longer than one busy time-out (5 s).
  auto side = library::db::Connection::open((dir / "data" / "korv.db").string(),
                                            library::db::Connection::Mode::ReadWriteCreate);
  side.exec("BEGIN IMMEDIATE");
  std::thread holder([&] {
    std::this_thread::sleep_for(6500ms);
    side.exec("COMMIT");
  });
  testing::internal::CaptureStderr();
  p.app->run_exit_hooks();
  const std::string err = testing::internal::GetCapturedStderr();
  holder.join();
  EXPECT_EQ(err.find("playlist not saved"), std::string::npos) << err;
  EXPECT_EQ(locations(p.library->load_queue()), std::vector<std::string>{"/last.mp3"});
}
