// The visualizer window in the real shell under a private X server: MilkDrop runs on
// WebKit's WebGL 2, the arrow keys choose and store the next visualizer, and the toolbar keeps
// inside the window.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/support.h"
#include "visualizer/page.h"

using namespace testsupport;
using namespace vistest;
namespace fs = std::filesystem;
using json = nlohmann::json;

// The window opened by "open_visualizer" shows MilkDrop when it is the stored choice, its
// renderer on the canvas's WebGL 2; the right arrow steps from it (the list's last entry,
// after the built-in add-ons sorted by name) around to the first, "ticker", and stores it.
TEST(VisualizerWindow, MilkDropStartsAndTheArrowStoresTheChoice) {
  gui_environment();
  ASSERT_TRUE(have_program("xdotool"));
  Xvfb x;
  TempDir dir;
  auto env = opening_env(x, dir, "milkdrop");
  env["PROBE_EVAL_visualizer"] = HELPERS + R"JS(
const canvas = await until(() => document.querySelector('.visualizer canvas'), 'the canvas');
await until(() => document.querySelector('.toolbar .name')?.textContent.includes('MilkDrop'), 'the name');
// The renderer took the canvas for WebGL 2 (so it has no 2-D context) and nothing failed.
await new Promise((r) => setTimeout(r, 1000));
const taken = canvas.getContext('2d') === null && !canvas.getContext('webgl2').isContextLost();
await call('probe_say', { text: 'webgl2 ' + taken + ' error ' + (document.querySelector('.error')?.textContent ?? 'none') });
await until(() => document.hasFocus(), 'the focus');
await call('probe_say', { text: 'ready' });
await until(async () => (await call('get_setting', { key: 'visualizer' })) === 'ticker', 'the stored choice');
return 'stored';
)JS";
  Process p({PROBE}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  ASSERT_TRUE(p.wait_for("SAY webgl2 true error none")) << p.output();
  unsigned long w = find_window(x.display(), "Vantu Radio Visualizer");
  ASSERT_TRUE(w) << p.output();
  x_tool(x.display(), {"xdotool", "windowfocus", "--sync", std::to_string(w)});
  ASSERT_TRUE(p.wait_for("SAY ready")) << p.output();
  x_tool(x.display(), {"xdotool", "key", "Right"});
  EXPECT_TRUE(p.wait_for("EVAL visualizer \"stored\"")) << p.output();
}

// A refresh that cannot reach the catalog says so in the toolbar; the toolbar stays inside
// the window with every button whole, and the long text is cut at its end instead.
TEST(VisualizerWindow, ToolbarWithALongNewsTextStaysInsideTheWindow) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto env = opening_env(x, dir, "milkdrop");
  env["PROBE_EVAL_visualizer"] = HELPERS + R"JS(
(await until(() => document.querySelector('.toolbar .refresh'), 'the refresh button')).click();
const news = await until(() => document.querySelector('.toolbar .news'), 'the news');
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const inside = (e) => { const r = e.getBoundingClientRect(); return r.left >= 0 && r.right <= innerWidth && r.width > 0; };
const buttons = [...document.querySelectorAll('.toolbar > button')];
return { cut: news.scrollWidth > news.clientWidth, toolbar: inside(document.querySelector('.toolbar')),
  buttons: buttons.length, whole: buttons.filter((b) => inside(b) && b.scrollWidth <= b.clientWidth).length,
  news: news.getBoundingClientRect().right <= innerWidth, title: news.title === news.textContent };
)JS";
  Process p({PROBE}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  json r = p.line_json("EVAL visualizer ");
  ASSERT_TRUE(r.is_object()) << p.output();
  EXPECT_EQ(r["cut"], true) << "the failure text is longer than the room left: " << r;
  EXPECT_EQ(r["toolbar"], true) << r;
  EXPECT_EQ(r["buttons"], 5) << r;
  EXPECT_EQ(r["whole"], r["buttons"]) << r;
  EXPECT_EQ(r["news"], true) << r;
  EXPECT_EQ(r["title"], true) << r;
}

// The TV page ("index.html#tv") in a probe window shows the idle screen over its picture
// while nothing plays.
TEST(TvView, IdleScreenWhileNothingPlays) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", R"({"visualizersChecked":4102444800})");
  auto env = env_for(x, dir);
  env["PROBE_EVAL"] = HELPERS + "await call('probe_open', { label: 'tv' }); return 'opened';";
  env["PROBE_EVAL_tv"] = HELPERS + R"JS(
const idle = await until(() => document.querySelector('.tv .idle p'), 'the idle screen');
await until(() => document.querySelector('.tv .visualizer canvas'), 'the picture');
return [document.body.className, idle.textContent, document.querySelector('.tv .big').textContent];
)JS";
  Process p({PROBE}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  EXPECT_TRUE(p.wait_for(
      "EVAL tv [\"original\",\"Pick a station on your iPhone. It shows here, full screen.\",\"Vantu Radio\"]"))
      << p.output();
}
