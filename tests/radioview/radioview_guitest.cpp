// The radio window in the real shell: its page lists the loopback directory's stations, a
// double-click plays one from the station lab into a private sound server, its star makes it
// a favourite that the Favorites listing shows, and the title heard appears in History.
#include <gtest/gtest.h>

#include <csignal>

#include <nlohmann/json.hpp>

#include "radio/station_lab.h"
#include "radio_directory/directory_lab.h"
#include "support/gui.h"
#include "support/pulse.h"

using namespace testsupport;
using nlohmann::json;

namespace {

// Runs in the radio window once its page has loaded: drives the view through its own DOM and
// reports each step through the probe's "probe_say" command.
const char* const SCRIPT = R"JS(
(async () => {
  let serial = 0;
  const say = (text) => document.dispatchEvent(new CustomEvent('vantu-bridge:call',
    { detail: JSON.stringify({ id: 1e6 + serial++, name: 'probe_say', args: { text } }) }));
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const wait = async (what, test) => {
    for (let i = 0; i < 600; i++) {
      const v = test();
      if (v) return v;
      await pause(100);
    }
    say('TIMED OUT ' + what + ' in ' + location.hash + ' ' + document.body.className + ' [' + document.body.innerText.slice(0, 300).replace(/\s+/g, ' ') + ']');
    throw new Error(what);
  };
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  const rows = () => $$('.station:not(.head-row)');
  const names = () => rows().map((r) => r.querySelector('.name').textContent).join('|');
  const places = () => $$('.side .place');
  try {
    const jazz = await wait('stations', () => rows().find((r) => r.querySelector('.name').textContent === 'Lab Jazz'));
    say('LISTED ' + names() + ' / ' + document.querySelector('footer .count').textContent);
    jazz.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
    await wait('playing', () => document.querySelector('.station.playing'));
    say('PLAYING ' + document.querySelector('.station.playing .name').textContent);
    jazz.querySelector('.star').click();
    await wait('favourite count', () => places()[0].querySelector('.n').textContent === '1');
    places()[0].click();
    await wait('favorites listing', () => document.querySelector('footer .count').textContent === 'Favorites: 1 stations');
    say('FAVORITES ' + names() + ' ' + rows()[0].querySelector('.star').textContent);
    const now = await wait('title', () => $$('footer .now').find((n) => n.textContent.includes('Lab Title')));
    say('NOW ' + now.textContent);
    places()[4].click();
    await wait('history', () => $$('.song:not(.head-row) .text').some((t) => t.textContent === 'Lab Title One'));
    say('HISTORY ' + $$('.song:not(.head-row) .text').map((t) => t.textContent).join('|'));
  } catch (err) {
    say('FAILED ' + err);
  }
})();
)JS";

// Runs in the main window: opens the radio window through its command, as the player does.
const char* const OPEN_RADIO = R"JS(
document.dispatchEvent(new CustomEvent('vantu-bridge:call',
  { detail: JSON.stringify({ id: 1e6, name: 'open_radio', args: {} }) }));
)JS";

class RadioWindow : public lab::DirectoryLab {};

}  // namespace

TEST_F(RadioWindow, ListsPlaysKeepsAndHears) {
  gui_environment();
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use();
  station_lab::Lab stations;
  const std::string stream = stations.url("/icy?metaint=8000&titles=Lab%20Title%20One");
  on([&](const lab::Request& r) -> lab::Reply {
    if (r.path == "/json/stations/search") {
      json list = json::array();
      list.push_back({{"stationuuid", "11111111-2222-3333-4444-555555555555"}, {"name", "Lab Jazz"},
                      {"url", stream}, {"url_resolved", stream}, {"countrycode", "DE"}, {"country", "Germany"},
                      {"codec", "MP3"}, {"bitrate", 128}, {"tags", "jazz,smooth"}, {"clickcount", 9}});
      list.push_back({{"stationuuid", "66666666-7777-8888-9999-000000000000"}, {"name", "Lab Rock"},
                      {"url", stations.url("/status?code=404")}, {"clickcount", 3}});
      return {200, list.dump()};
    }
    return {200, "[]"};
  });
  auto d = options();
  json directory = {{"roundRobin", d.round_robin}, {"fallback", d.fallback}, {"caFile", d.http.ca_file},
                    {"connectTo", d.http.connect_to}};

  Xvfb x;
  Process p({probe_path()}, home_env(x.display(), dir_.path(), {
                                          {"PROBE_EVAL", OPEN_RADIO},
                                          {"PROBE_EVAL_radio", SCRIPT},
                                          {"PROBE_DIRECTORY", directory.dump()}}));
  auto said = [&](const std::string& prefix) {
    return p.wait_line([&](const std::string& l) { return l.starts_with("SAY " + prefix) || l.starts_with("SAY FAILED"); });
  };
  ASSERT_TRUE(said("LISTED")) << p.output();
  std::string out = p.output();
  EXPECT_NE(out.find("SAY LISTED Lab Jazz|Lab Rock / Most played: 2 stations"), std::string::npos) << out;
  ASSERT_TRUE(said("PLAYING")) << p.output();
  ASSERT_TRUE(said("FAVORITES")) << p.output();
  ASSERT_TRUE(said("NOW")) << p.output();
  ASSERT_TRUE(said("HISTORY")) << p.output();
  out = p.output();
  EXPECT_NE(out.find("SAY PLAYING Lab Jazz"), std::string::npos) << out;
  EXPECT_NE(out.find("SAY FAVORITES Lab Jazz ★"), std::string::npos) << out;
  EXPECT_NE(out.find("SAY NOW ♪ Lab Title One"), std::string::npos) << out;
  EXPECT_NE(out.find("SAY HISTORY Lab Title One|Lab Jazz"), std::string::npos) << out;
  EXPECT_EQ(out.find("SAY FAILED"), std::string::npos) << out;
  EXPECT_EQ(out.find("SAY TIMED OUT"), std::string::npos) << out;
  EXPECT_NE(find_window(x.display(), "Vantu Radio Stations"), 0u);
  // The directory was asked for the most played stations.
  ASSERT_FALSE(hosts("/json/stations/search").empty());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}
