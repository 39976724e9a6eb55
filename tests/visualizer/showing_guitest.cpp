// What the visualizer window and the TV page show in the real shell: each built-in add-on
// starts under the "vis" policy and says it is ready, the ticker without a market key asks
// for one, MilkDrop draws from a station's tone heard on a private null sink, and the TV
// page shows the playing station's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "radio/station_lab.h"
#include "support/gui.h"
#include "support/png.h"
#include "support/pulse.h"
#include "support/support.h"
#include "visualizer/page.h"
#include <nlohmann/json.hpp>

using namespace testsupport;
using namespace vistest;
namespace fs = std::filesystem;

namespace {

// Plays the lab's looped 440 Hz tone as a station named "Lab Tone FM", from the main page.
std::string play_station(const station_lab::Lab& lab) {
  return R"JS(
const station = await call('radio_manual', { url: ')JS" + lab.url("/icy?metaint=8000&titles=Lab%20Song") +
         R"JS(', name: 'Lab Tone FM' });
await call('play_station', { station });
await until(async () => (await call('snapshot'))?.status === 'playing', 'the station to play');
)JS";
}

}  // namespace

// Each built-in add-on, chosen in the menu, loads from the resource folder under the real
// policy and posts "korv-ready" from its own frame; the ticker, with no market key stored,
// opens the key form asking for one.
TEST(VisualizerAddOns, EachBuiltInSaysItIsReadyAndTheTickerAsksForAKey) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto env = opening_env(x, dir, "quarlo");
  env["PROBE_EVAL_visualizer"] = HELPERS + R"JS(
const ready = [];
window.addEventListener('message', (e) => {
  if (e.data?.type === 'korv-ready') ready.push(e.source);
});
const seen = [];
for (const name of ['Quarlo', 'Scope', 'Market Ticker']) {
  if (document.querySelector('iframe.addon')?.title !== name) {
    (await until(() => document.querySelector('.toolbar .name'), 'the name button')).click();
    const item = await until(() => [...document.querySelectorAll('.menu button')]
      .find((b) => b.querySelector('.title')?.textContent === name), 'the menu item ' + name);
    item.click();
  }
  const frame = await until(() => {
    const f = document.querySelector('iframe.addon');
    return f?.title === name && f;
  }, 'the frame of ' + name);
  await until(() => ready.includes(frame.contentWindow), name + ' to say it is ready');
  seen.push(frame.getAttribute('src'));
}
const form = await until(() => document.querySelector('.keyform'), 'the key form');
return [...seen, form.querySelector('h2').textContent, [...form.querySelectorAll('button')].map((b) => b.textContent)];
)JS";
  Process p({PROBE}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  EXPECT_TRUE(p.wait_for(
      "EVAL visualizer [\"vis://localhost/quarlo/index.html\",\"vis://localhost/scope/index.html\","
      "\"vis://localhost/ticker/index.html\",\"Show the markets with your own free key\",[\"Save key\"]]"))
      << p.output();
}

// MilkDrop, the stored choice, draws while a station's tone plays through a private null
// sink: the tap's frames reach the window with the tone in them, and the picture's middle
// band is far from one colour. (The first preset draws its wave in silence too, so the
// picture alone cannot tell the tone from silence.)
TEST(VisualizerWindow, MilkDropDrawsWhileItHearsATone) {
  gui_environment();
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use();
  station_lab::Lab stations;
  Xvfb x;
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", R"({"look":"original","visualizer":"milkdrop","visualizersChecked":4102444800})");
  const fs::path shot = dir / "milkdrop.png";
  auto env = env_for(x, dir);
  env["PROBE_EVAL"] = HELPERS + play_station(stations) + "await call('open_visualizer'); return 'opened';";
  env["PROBE_EVAL_visualizer"] = HELPERS + R"JS(
// The frames of the audio tap reach this window as the bridge's frame events: the loudest
// sample heard tells the tone from silence (128).
let heardFrames = 0;
let loudest = 0;
document.addEventListener('vantu-bridge:frame', (e) => {
  const bytes = atob(JSON.parse(e.detail).data ?? '');
  if (bytes.length < 2064) return;
  heardFrames += 1;
  for (let i = 16; i < 2064; i++) loudest = Math.max(loudest, Math.abs(bytes.charCodeAt(i) - 128));
});
await until(() => document.querySelector('.toolbar .name')?.textContent.includes('MilkDrop'), 'MilkDrop');
// Some seconds of the tone, and the toolbar and window bar faded.
await new Promise((r) => setTimeout(r, 4000));
await call('probe_snapshot', { label: 'visualizer', path: ')JS" +
                                 shot.string() + R"JS(' });
return [document.querySelector('.error')?.textContent ?? 'no error', heardFrames, loudest];
)JS";
  Process p({PROBE}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  ASSERT_TRUE(p.wait_for("SNAPSHOT visualizer ok")) << p.output();
  std::string line;
  ASSERT_TRUE(p.wait_line([&](const std::string& l) { return l.starts_with("EVAL visualizer ") && (line = l, true); }))
      << p.output();
  const auto heard = nlohmann::json::parse(line.substr(std::string("EVAL visualizer ").size()));
  ASSERT_TRUE(heard.is_array() && heard.size() == 3) << line;
  EXPECT_EQ(heard[0], "no error");
  EXPECT_GT(heard[1].get<int>(), 10) << "frames of the tap";
  EXPECT_GE(heard[2].get<int>(), 5) << "the loudest sample: 0 is silence";

  Surface s(shot);
  ASSERT_TRUE(s.ok());
  std::set<uint32_t> colours;
  int darkest = 255 * 3, brightest = 0;
  for (int y = s.height() / 3; y < 2 * s.height() / 3; y += 4)
    for (int x = 0; x < s.width(); x += 4) {
      const uint32_t c = s.rgb(x, y);
      colours.insert(c);
      const int sum = int((c >> 16) & 0xff) + int((c >> 8) & 0xff) + int(c & 0xff);
      darkest = std::min(darkest, sum);
      brightest = std::max(brightest, sum);
    }
  EXPECT_GT(colours.size(), 50u);
  EXPECT_GT(brightest - darkest, 60) << "darkest " << darkest << " brightest " << brightest;
}

// The TV page, opened while a station plays, shows that station's name in its lower third.
TEST(TvView, ShowsThePlayedStationInTheLowerThird) {
  gui_environment();
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use();
  station_lab::Lab stations;
  Xvfb x;
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", R"({"visualizersChecked":4102444800})");
  auto env = env_for(x, dir);
  env["PROBE_EVAL"] = HELPERS + play_station(stations) + "await call('probe_open', { label: 'tv' }); return 'opened';";
  env["PROBE_EVAL_tv"] = HELPERS + R"JS(
const name = await until(() => document.querySelector('.tv .third .name'), 'the lower third');
await until(() => document.querySelector('.tv .third .song')?.textContent === 'Lab Song', 'the song');
return [name.textContent, document.querySelector('.tv .idle') === null];
)JS";
  Process p({PROBE}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  EXPECT_TRUE(p.wait_for("EVAL tv [\"Lab Tone FM\",true]")) << p.output();
}
