// The radio window in the real shell: its page lists the loopback directory's stations, a
// double-click plays one from the station lab into a private sound server, its star makes it
// a favourite that the Favorites listing shows, and the title heard appears in History. In the
// classic look the window takes the skin's playlist colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "radio/station_lab.h"
#include "radio_directory/directory_lab.h"
#include "skins/fixtures.h"
#include "support/gui.h"
#include "support/png.h"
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

// With a skin whose playlist colours are dark text on a light ground, the side bar's places,
// the station rows and the list area take those colours (the built-in skin is light on dark,
// as the window's own look is, so a view that kept its own colours would be unreadable here).
TEST_F(RadioWindow, ClassicLookTakesTheSkinsPlaylistColours) {
  gui_environment();
  on([&](const lab::Request& r) -> lab::Reply {
    if (r.path != "/json/stations/search") return {200, "[]"};
    json list = json::array();
    for (const char* name : {"Lab One", "Lab Two"})
      list.push_back({{"stationuuid", std::string(name) == "Lab One" ? "11111111-2222-3333-4444-555555555555"
                                                                     : "66666666-7777-8888-9999-000000000000"},
                      {"name", name}, {"url", "http://127.0.0.1:9/"}, {"clickcount", 1}});
    return {200, list.dump()};
  });
  auto d = options();
  json directory = {{"roundRobin", d.round_robin}, {"fallback", d.fallback}, {"caFile", d.http.ca_file},
                    {"connectTo", d.http.connect_to}};
  write_file(dir_ / "data/kOrv/skins/Paper.wsz",
             skin_fixtures::make_zip({{"main.png", read_file(built_in_skin() / "main.png")},
                                      {"pledit.txt", "[Text]\r\nNormal=#000000\r\nCurrent=#0000C0\r\n"
                                                     "NormalBG=#F0F0F0\r\nSelectedBG=#A0C0FF\r\n"}}));
  write_file(dir_ / "data/kOrv/settings.json", R"({"look":"classic","skin":"Paper"})");
  const std::filesystem::path shot = dir_ / "radio.png";
  const std::string script = page_helpers() + R"JS(
const $$ = (sel) => [...document.querySelectorAll(sel)];
const rows = () => $$('.station:not(.head-row)');
await until(() => rows().length === 2 && document.body.style.getPropertyValue('--pl-bg'), 'two stations in the skin colours');
rows()[0].dispatchEvent(new MouseEvent('click', { bubbles: true }));
await until(() => rows()[0].classList.contains('selected'), 'the selection');
await frames();
const box = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; };
const places = $$('.side .place');
const facts = { places: places.map((p) => box(p)), shown: document.querySelector('footer .count').textContent,
  rows: rows().map((r) => box(r)), list: box(document.querySelector('main.list')) };
await call('probe_snapshot', { label: 'radio', path: )JS" + json(shot.string()).dump() + R"JS( });
return facts;
)JS";
  Xvfb x;
  Process p({probe_path()}, home_env(x.display(), dir_.path(), {{"PROBE_EVAL", OPEN_RADIO},
                                                                 {"PROBE_EVAL_radio", script},
                                                                 {"PROBE_DIRECTORY", directory.dump()}}));
  ASSERT_TRUE(p.wait_for("SNAPSHOT radio ok")) << p.output();
  json facts = p.line_json("EVAL radio ");
  ASSERT_TRUE(facts.is_object()) << p.output();
  ASSERT_EQ(facts["places"].size(), 5u);
  ASSERT_EQ(facts["shown"], "Most played: 2 stations");
  Surface s(shot);
  ASSERT_TRUE(s.ok());
  auto at = [&](const json& b, int dx, int dy) { return s.rgb(b[0].get<int>() + dx, b[1].get<int>() + dy); };
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((got >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > 1) return false;
    return true;
  };
  const json& active = facts["places"][1];
  // The place shown: SelectedBG at its right end, past its label.
  EXPECT_EQ(hex(at(active, active[2].get<int>() - 8, active[3].get<int>() / 2)), "a0c0ff");
  // Every other place's label is drawn in Normal: its darkest pixel is near black.
  for (int i : {0, 2, 3, 4}) {
    const json& b = facts["places"][i];
    uint32_t darkest = 0xff;
    for (int y = 0; y < b[3].get<int>(); ++y)
      for (int x2 = 0; x2 < b[2].get<int>(); ++x2) {
        const uint32_t c = at(b, x2, y);
        darkest = std::min(darkest, std::max({c >> 16, (c >> 8) & 0xff, c & 0xff}));
      }
    EXPECT_LT(darkest, 0x40u) << "place " << i;
  }
  // The logo cell (empty here) shows the row's ground: SelectedBG for the selected first row,
  // Normal mixed 4 % into NormalBG for the odd second row; the list below them is NormalBG.
  EXPECT_EQ(hex(at(facts["rows"][0], 40, 14)), "a0c0ff");
  EXPECT_TRUE(near(at(facts["rows"][1], 40, 14), 0xe6e6e6)) << hex(at(facts["rows"][1], 40, 14));
  const json& list = facts["list"];
  EXPECT_EQ(hex(at(list, 40, list[3].get<int>() - 20)), "f0f0f0");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}
