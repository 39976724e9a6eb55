// play_station end to end: the real engine (with a device-less output) plays stations of
// the loopback station lab; the backup lookup asks the fake directory.
#include <gtest/gtest.h>

#include "audio/engine.h"
#include "audio/output_manual.h"
#include "audio/snapshot.h"
#include "commands/play_station.h"
#include "commands/table.h"
#include "radio/station_lab.h"
#include "radio_directory/directory_lab.h"
#include "support/fake_app.h"

using namespace lab;
using audio::engine::Engine;
using audio::engine::State;
using audio::engine::Status;
using nlohmann::json;
using radio::browser_api::Directory;
using radio::browser_api::Station;

namespace {

// An id without the "manual-" prefix marks a directory station, one whose play is reported and
// whose backups are looked up. The first test expects it again in the report's path.
const char* const UUID = "96062a7b-0601-11e8-ae97-52543be04c81";

// Joins three parts: the station lab streams audio, the fake directory answers click reports and
// searches, and the engine plays into a backend that advances only when a test renders. Tests
// start a station with play(), wait with lookup_done() or playing(), then compare the engine's
// snapshot and the requests seen.
class PlayStation : public DirectoryLab {
 protected:
  PlayStation() {
    backend_->set_device({"manual", "Manual Output", 48000, 2});
    // 96000 samples are one second at the device's 48000 Hz in two channels.
    auto [producer, consumer] = audio::ring::make<float>(96000);
    tap_ = std::move(consumer);
    audio::engine::Options o;
    o.backend = backend_;
    engine_ = Engine::start(std::move(producer), o);
    commands::register_play_station_commands(table_);
    write_cache({base("m1")});
    // The commands get a copy of the engine handle. The tests rely on it sharing its state with
    // engine_, because they look at engine_ for the effect of a command.
    app_->manage(std::make_shared<Engine>(engine_));
    app_->manage(std::make_shared<Directory>(cache_, options()));
    // A click report is accepted for any id, and a search returns whatever directory_finds() last
    // set, whatever was searched for. Picking the right stations is thus left to the code under
    // test.
    on([this](const Request& r) -> Reply {
      if (r.path.starts_with("/json/url/")) return {200, R"({"ok":true})"};
      if (r.path == "/json/stations/search") {
        std::lock_guard hold(found_mutex_);
        return {200, found_.dump()};
      }
      return {404, ""};
    });
  }
  // Runs before the members are destroyed, so the engine is closed while the station lab, the
  // backend and the tap still exist.
  ~PlayStation() override { engine_.close(); }

  void directory_finds(std::vector<Station> stations) {
    std::lock_guard hold(found_mutex_);
    found_ = json(stations);
  }
  static Station station(std::string name, std::string resolved, std::string url, std::string country = "NO",
                         std::string id = UUID) {
    Station s;
    s.stationuuid = std::move(id);
    s.name = std::move(name);
    s.url_resolved = std::move(resolved);
    s.url = std::move(url);
    s.countrycode = std::move(country);
    return s;
  }
  commands::Answer play(const Station& s) { return app_->call(table_, "play_station", {{"station", json(s)}}); }

  State state() {
    std::lock_guard hold(engine_.shared()->state_lock);
    return engine_.shared()->state;
  }
  // nullopt means that nothing is recorded for this primary address; a record whose done is false
  // means that the lookup is still running. The copy is made under the lock, so callers can read
  // it freely.
  std::optional<audio::engine::Backups> backups(const std::string& primary) {
    std::lock_guard hold(engine_.shared()->backups_lock);
    auto it = engine_.shared()->backups.find(primary);
    if (it == engine_.shared()->backups.end()) return std::nullopt;
    return it->second;
  }
  bool lookup_done(const std::string& primary) {
    return wait_until([&] {
      auto b = backups(primary);
      return b && b->done;
    });
  }
  // Renders until the playback snapshot shows this stream title playing.
  bool playing(const std::string& title) {
    return wait_until([&] {
      // The state is checked before more audio is drawn. Each further round renders 480 frames, 10
      // ms at 48000 Hz, and then empties the tap so that the ring does not stay full.
      auto now = engine_.snapshot();
      if (now.status == Status::Playing && now.title == title) return true;
      backend_->render(480);
      while (tap_.pop()) {
      }
      return false;
    });
  }

  station_lab::Lab stations_;
  std::shared_ptr<audio::output::ManualBackend> backend_ = std::make_shared<audio::output::ManualBackend>();
  audio::ring::Consumer<float> tap_;
  Engine engine_;
  std::shared_ptr<testsupport::FakeApp> app_ = testsupport::FakeApp::create();
  commands::Table table_;
  std::mutex found_mutex_;
  // An empty array, so a test that never calls directory_finds() gets a search without results.
  json found_ = json::array();
};

}  // namespace

TEST_F(PlayStation, DirectoryStationPlaysWithItsNameAndLiveTitle) {
  std::string stream = stations_.url("/icy?metaint=8192&titles=Lab%20Artist%20-%20First%20Song");
  // The spaces around the name matter: the current station must keep the record exactly as given,
  // while the engine's source and the search use the trimmed "Lab FM".
  Station s = station("  Lab FM ", stream, stations_.url("/icy"));
  auto a = play(s);
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.value, nullptr);
  {
    // The inner block releases the lock before the waiting begins.
    std::lock_guard hold(commands::CURRENT_STATION.mutex);
    ASSERT_TRUE(commands::CURRENT_STATION.station);
    EXPECT_EQ(*commands::CURRENT_STATION.station, s);
  }
  ASSERT_TRUE(playing("Lab Artist - First Song"));
  auto now = engine_.snapshot();
  EXPECT_EQ(now.source, "Lab FM");
  EXPECT_EQ(now.stream, stream);
  EXPECT_TRUE(now.live);
  auto st = state();
  ASSERT_EQ(st.queue.entries.size(), 1u);

  // One click report and one name search; the listed address is the first backup.
  ASSERT_TRUE(lookup_done(stream));
  EXPECT_EQ(server_.count(std::string("/json/url/") + UUID), 1u);
  auto searches = server_.requests();
  ASSERT_EQ(server_.count("/json/stations/search"), 1u);
  // back() is the last request received, so this also requires the search to come after the click
  // report.
  EXPECT_EQ(searches.back().query, "hidebroken=true&limit=200&offset=0&name=Lab+FM&order=clickcount&reverse=true");
  EXPECT_EQ(backups(stream)->addresses, std::vector<std::string>{stations_.url("/icy")});
}

TEST_F(PlayStation, DeadPrimaryFallsOverToASameCountryBackup) {
  // Holds a port where nothing answers, so the primary fails at once and playback has to move on
  // to a backup.
  ClosedPort dead;
  std::string primary = "http://127.0.0.1:" + std::to_string(dead.port()) + "/live";
  std::string wrong = stations_.url("/icy?metaint=4096&titles=Other%20Country");
  std::string right = stations_.url("/icy?metaint=4096&titles=Same%20Country");
  // Listed first and more clicked: a same-named station of another country.
  directory_finds({station("Radio Nord", wrong, "", "SE", "11111111-2222-3333-4444-555555555555"),
                   station("radio nord ", right, "", "NO", "66666666-2222-3333-4444-555555555555"),
                   station("Radio Nordic", stations_.url("/icy?titles=Nordic"), "", "NO")});
  // Three stations are found and one survives. The first has the right name but country SE; the
  // second matches once case and the trailing space are ignored; the third is from NO but its name
  // merely begins the same way. With no listed address either, the backup list is exactly one
  // long.
  ASSERT_FALSE(play(station("Radio Nord", primary, "", "NO")).is_error());
  ASSERT_TRUE(lookup_done(primary));
  EXPECT_EQ(backups(primary)->addresses, std::vector<std::string>{right});
  ASSERT_TRUE(playing("Same Country"));
  EXPECT_EQ(engine_.snapshot().stream, right);
}

TEST_F(PlayStation, ManualStationsAskNothingAndHaveTheirBackupsAtOnce) {
  std::string stream = stations_.url("/icy?metaint=8192&titles=Typed%20Song");
  // An empty id and ids starting with "manual-" must be treated alike: no click report and no
  // search.
  for (std::string id : {"", "manual-heard", "manual-0123456789abcdef"}) {
    Station s = station("Typed", stream, stream, "", id);
    ASSERT_FALSE(play(s).is_error());
    // Read without waiting, unlike in the directory tests: the record has to be complete by the
    // time the command returns.
    auto b = backups(stream);
    ASSERT_TRUE(b) << id;
    EXPECT_TRUE(b->done) << id;
    EXPECT_TRUE(b->addresses.empty()) << id;  // the listed address equals the played one
  }
  ASSERT_TRUE(playing("Typed Song"));
  // Checked after playback has begun, which gives a mistaken request time to show up.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PlayStation, ListedAddressPlaysWhenNothingIsResolved) {
  std::string stream = stations_.url("/icy?metaint=8192&titles=Listed");
  ASSERT_FALSE(play(station("Listed FM", "", stream)).is_error());
  ASSERT_TRUE(playing("Listed"));
  EXPECT_EQ(engine_.snapshot().stream, stream);
  ASSERT_TRUE(lookup_done(stream));
  // The listed address became the primary one, so offering it again as a backup would only retry
  // the same stream.
  EXPECT_TRUE(backups(stream)->addresses.empty());
}

TEST_F(PlayStation, BadStationArgumentIsRefusedByTheBridge) {
  // A name must be text, so null cannot be turned into a station and the call ends in an error
  // answer instead of reaching the engine.
  auto a = app_->call(table_, "play_station", {{"station", {{"name", nullptr}}}});
  ASSERT_TRUE(a.is_error());
  EXPECT_NE(a.error.find("invalid args `station` for command `play_station`"), std::string::npos) << a.error;
}
