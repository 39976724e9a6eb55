// The equalizer window of each look in the real shell: the 1 kHz slider dragged with the
// pointer previews its values in the engine while held and changes "eq" in the settings
// file once, after the release.
#include <gtest/gtest.h>

#include "player/rig.h"

using namespace player_rig;

namespace {

// The 1 kHz slider of each look.
std::string slider_selector(const std::string& look) {
  return look == "classic" ? "[role=slider][aria-label=\"1 kHz\"]" : "input[type=range][aria-label=\"1K hertz\"]";
}

// How often "eq" took a new value over the settings file's replacements (none at first).
int changes(const std::vector<json>& eqs) {
  int n = 0;
  json last;
  for (const auto& e : eqs) {
    if (e != last) ++n;
    last = e;
  }
  return n;
}

void drag_saves_once(const std::string& look) {
  gui_environment();
  ASSERT_TRUE(have_program("xdotool"));
  Xvfb x("1920x1200x24");
  TempDir dir;
  write_file(settings_file(dir), json{{"look", look}}.dump());
  auto env = home_env(x.display(), dir.path());
  env["PROBE_EVAL"] = page_helpers() + "await call('open_eq'); return 'opened';";
  // The slider's middle, then the engine's 1 kHz gain whenever it changes.
  env["PROBE_EVAL_eq"] = page_helpers() + "const el = await until(() => document.querySelector('" + slider_selector(look) +
                         R"JS('), 'the slider');
await frames();
const r = el.getBoundingClientRect();
await say('slider ' + JSON.stringify({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }));
let last = null;
for (;;) {
  const s = await call('snapshot');
  if (s.eq.bands[4] !== last) {
    last = s.eq.bands[4];
    await say('engine ' + JSON.stringify(s.eq));
  }
  await sleep(20);
}
)JS";
  SettingsWatch watch(settings_file(dir));
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  json at = p.line_json("SAY slider ");
  ASSERT_TRUE(at.is_object()) << p.output();
  unsigned long w = find_window(x.display(), "Vantu Radio Equalizer");
  ASSERT_NE(w, 0u) << p.output();
  xdotool(x.display(), {"windowmove", "--sync", std::to_string(w), "600", "300"});
  auto engine_eqs = [&] {
    std::vector<json> out;
    for (const auto& l : p.lines_with("SAY engine ")) out.push_back(json::parse(l, nullptr, false));
    return out;
  };
  // The engine starts flat.
  ASSERT_TRUE(p.wait_line([](const std::string& l) { return l.rfind("SAY engine ", 0) == 0; })) << p.output();
  ASSERT_EQ(engine_eqs().front()["bands"][4], 0) << p.output();
  ASSERT_EQ(changes(watch.eqs()), 0);

  auto [wx, wy] = window_origin(x.display(), w);
  const int sx = wx + at["x"].get<int>(), sy = wy + at["y"].get<int>();
  xdotool(x.display(), {"mousemove", std::to_string(sx), std::to_string(sy)});
  xdotool(x.display(), {"mousedown", "1"});
  // Upwards in steps while held, until the engine has heard a raised gain that the
  // settings file does not have.
  int y = sy;
  bool previewed = false;
  for (int i = 0; i < 600 && !previewed; ++i) {
    if (y > sy - 40) y -= 4;
    xdotool(x.display(), {"mousemove", std::to_string(sx + i % 2), std::to_string(y)});
    for (const auto& e : engine_eqs())
      if (e.is_object() && e["bands"][4].get<double>() != 0 && y <= sy - 40) previewed = true;
    if (!previewed) std::this_thread::sleep_for(20ms);  // polling the page; not a timing assumption
  }
  ASSERT_TRUE(previewed) << p.output();
  EXPECT_EQ(changes(watch.eqs()), 0) << "the settings file changed during the drag";
  xdotool(x.display(), {"mouseup", "1"});

  // After the release the file takes the final settings, once.
  json saved;
  for (int i = 0; i < 600; ++i) {
    auto now = watch.eqs();
    if (changes(now) > 0) {
      saved = now.back();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(saved.is_object()) << p.output();
  EXPECT_EQ(saved["on"], true);
  // Upwards raises the gain, and the engine ends on what was saved.
  EXPECT_GT(saved["bands"][4].get<double>(), 0) << saved;
  EXPECT_TRUE(p.wait_line([&](const std::string& l) {
    return l.rfind("SAY engine ", 0) == 0 && json::parse(l.substr(11), nullptr, false) == saved;
  }, 10s) || engine_eqs().back() == saved) << saved << p.output();
  // A quiet while after the save: a second one would land in it.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(changes(watch.eqs()), 1) << p.output();
  EXPECT_EQ(json::parse(read_file(settings_file(dir)))["eq"], saved);
}

}  // namespace

TEST(EqualizerWindow, ClassicSliderDragSavesOnceAfterRelease) { drag_saves_once("classic"); }

TEST(EqualizerWindow, OriginalSliderDragSavesOnceAfterRelease) { drag_saves_once("original"); }
