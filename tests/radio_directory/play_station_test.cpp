/*
 * Checks the rules behind playing a station without a lab server: which address comes first, which
 * found stations serve as backups, and how a typed address becomes a station record. Those tests
 * call the functions directly with hand-made stations. The later ones go through a command table
 * and a fake app, as a caller of the bridge would, and compare the JSON that comes back. The last
 * test also starts an engine with a manual output and follows the reported state from before a
 * station is chosen to after.
 */
#include <gtest/gtest.h>

#include "audio/engine.h"
#include "audio/output_manual.h"
#include "commands/play_station.h"
#include "settings/settings.h"
#include "support/support.h"
#include "commands/table.h"
#include "support/fake_app.h"
#include "util/text.h"

using commands::backup_addresses;
using commands::radio_manual;
using radio::browser_api::Station;

namespace {

// Leaves the id empty, since the functions tested with it are given names, countries and
// addresses.
Station station(std::string name, std::string resolved, std::string url, std::string country = "") {
  Station s;
  s.name = std::move(name);
  s.url_resolved = std::move(resolved);
  s.url = std::move(url);
  s.countrycode = std::move(country);
  return s;
}

}  // namespace

TEST(PlayStation, PrimaryAddressPrefersTheResolvedOne) {
  EXPECT_EQ(commands::primary_address(station("a", "http://r", "http://u")), "http://r");
  EXPECT_EQ(commands::primary_address(station("a", "", "http://u")), "http://u");
}

TEST(PlayStation, BackupsComeFromSameNamedStationsInOrderAtMostEight) {
  std::vector<Station> found = {
      station("Jazz FM Plus", "http://plus", "http://plus-u"),  // contains the name: not the same
      station(" jazz fm ", "http://a1", "http://a2"),
      station("JAZZ FM", "", "http://b"),  // no resolved address: its url twice
      station("Jazz FM", "http://c1", ""),
      station("Jazz FM", "http://d1", "http://d2"),
      station("Jazz FM", "http://e1", "http://e2"),
      station("Jazz FM", "http://f1", "http://f2"),
  };
  // The wanted name is trimmed and compared without regard to case. Counting the addresses: a1,
  // a2, b, b, c1, d1, d2, e1 makes eight, so e2 and both f addresses are cut. The repeated b is
  // kept and uses up two places; c gives one address because its url is empty.
  EXPECT_EQ(backup_addresses("Jazz FM  ", "", found),
            (std::vector<std::string>{"http://a1", "http://a2", "http://b", "http://b", "http://c1", "http://d1",
                                      "http://d2", "http://e1"}));
  EXPECT_TRUE(backup_addresses("Nobody", "", found).empty());
}

TEST(PlayStation, BackupsOfAStationWithACountryComeFromThatCountryOnly) {
  std::vector<Station> found = {
      station("Radio 1", "http://no", "", "NO"),
      station("Radio 1", "http://nl", "", "NL"),
      station("radio 1", "http://no2", "", "no"),
      station("Radio 1", "http://none", "", ""),
  };
  // "no" matches "NO", and a station without a country is left out. With no country asked for, as
  // below, all four are taken.
  EXPECT_EQ(backup_addresses("Radio 1", "NO", found), (std::vector<std::string>{"http://no", "http://no2"}));
  EXPECT_EQ(backup_addresses("Radio 1", "", found).size(), 4u);
}

TEST(RadioManual, AddressesAreNormalisedAndNamedAfterTheHost) {
  auto s = radio_manual("  HTTP://Radio.Example.ORG:80  ", "  Morning Show ");
  ASSERT_TRUE(s) << s.error();
  // The outer spaces go, scheme and host become lower case, port 80 is dropped as the default for
  // http, and an empty path becomes "/".
  EXPECT_EQ(s->url, "http://radio.example.org/");
  EXPECT_EQ(s->name, "Morning Show");
  // The id is a hash of the normalised address, so different spellings of one address give the
  // same station, as the second call confirms.
  EXPECT_EQ(s->stationuuid, "manual-" + util::fnv1a64_hex("http://radio.example.org/"));
  auto same = radio_manual("http://radio.example.org/", "");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->stationuuid, s->stationuuid);
  EXPECT_EQ(same->name, "radio.example.org");
  // A name of spaces counts as none and the host takes its place, with the brackets of an IPv6
  // address but without the port.
  EXPECT_EQ(radio_manual("https://[::1]:8443/live", "   ")->name, "[::1]");

  struct Case {
    const char* url;
    const char* error;
  };
  // The two messages separate text that does not parse as an address, such as one with no scheme
  // or a space in the host, from a proper address whose scheme is not http or https.
  const Case cases[] = {
      {"radio.example.org/live", "That doesn't look like a web address"},
      {"", "That doesn't look like a web address"},
      {"http://exa mple.org/", "That doesn't look like a web address"},
      {"ftp://radio.example.org/live", "Station addresses start with http:// or https://"},
      {"rtsp://radio.example.org/live", "Station addresses start with http:// or https://"},
      {"file:///etc/passwd", "Station addresses start with http:// or https://"},
  };
  for (const auto& c : cases) {
    auto r = radio_manual(c.url, "x");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST(RadioManual, AnswersTheStationRecordThroughTheBridge) {
  auto app = testsupport::FakeApp::create();
  commands::Table table;
  commands::register_play_station_commands(table);
  auto a = app->call(table, "radio_manual", {{"url", " https://Radio.example.org "}, {"name", ""}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.value["url"], "https://radio.example.org/");
  EXPECT_EQ(a.value["name"], "radio.example.org");
  EXPECT_EQ(a.value["bitrate"], 0);
  // Pins the number of fields in the record, so adding or removing one has to be reflected here.
  EXPECT_EQ(a.value.size(), 15u);
  EXPECT_EQ(app->call(table, "radio_manual", {{"url", "rtsp://x.org/"}, {"name", ""}}).error,
            "Station addresses start with http:// or https://");
}

TEST(TvState, SnapshotCurrentStationAndVisualizerText) {
  testsupport::TempDir dir;
  auto app = testsupport::FakeApp::create();
  auto settings = std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "settings.json"));
  // set() answers with something only when it fails, so false means stored. The number 5 is stored
  // without complaint but is not text, which is why the state further down reports null for the
  // visualizer.
  ASSERT_FALSE(settings->set("visualizer", 5));
  app->manage(settings);
  auto backend = std::make_shared<audio::output::ManualBackend>();
  audio::engine::Options options;
  options.backend = backend;
  auto [producer, consumer] = audio::ring::make<float>(96000);
  auto engine = std::make_shared<audio::engine::Engine>(audio::engine::Engine::start(std::move(producer), options));
  app->manage(engine);
  commands::Table table;
  commands::register_play_station_commands(table);

  // The engine's first attempt to open the output may end while the call runs, so the
  // answer is the snapshot from just before or just after it.
  const auto snap_before = nlohmann::json(engine->snapshot());
  auto before = app->call(table, "tv_state");
  const auto snap_after = nlohmann::json(engine->snapshot());
  ASSERT_FALSE(before.is_error()) << before.error;
  // The current station is process-wide, so this null holds only while no earlier test in the same
  // process has played one.
  EXPECT_EQ(before.value["station"], nullptr);
  EXPECT_EQ(before.value["visualizer"], nullptr);
  EXPECT_TRUE(before.value["now"] == snap_before || before.value["now"] == snap_after) << before.value["now"];
  // Plain nlohmann::json sorts its keys, so only the ordered form can show that "now" is written
  // first.
  EXPECT_EQ(nlohmann::ordered_json(commands::tv_state(*engine, *settings)).begin().key(), "now");

  ASSERT_FALSE(settings->set("visualizer", "milkdrop"));
  // The stream need not play: the command has to accept the station, and the state has to return
  // the same record.
  Station s = Station::manual("http://127.0.0.1:1/", "Typed");
  EXPECT_FALSE(app->call(table, "play_station", {{"station", nlohmann::json(s)}}).is_error());
  auto after = app->call(table, "tv_state");
  EXPECT_EQ(after.value["station"], nlohmann::json(s));
  EXPECT_EQ(after.value["visualizer"], "milkdrop");
  // Closed explicitly while the backend, the app and the settings are still in scope.
  engine->close();
}
