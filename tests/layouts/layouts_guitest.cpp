// Layouts, the first run and minimising with the player on real webview windows under a
// private X server: exact places without a window manager, iconic states under openbox.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

void write_page(const TempDir& dir, const std::string& code) { write_probe_page(dir.path(), code); }

std::map<std::string, std::string> env_for(const Xvfb& x, const TempDir& dir) {
  return home_env(x.display(), dir.path(), {{"PROBE_PAGES", (dir / "pages").string()}});
}

// From the top of the column down; the layout test pairs each entry with the place the page
// reported at the same index.
const std::vector<std::pair<std::string, std::string>> TITLES = {
    {"main", "Vantu Radio"}, {"eq", "Vantu Radio Equalizer"}, {"playlist", "Vantu Radio Playlist"}};

}  // namespace

TEST(LayoutsOnScreen, FirstRunShowsTheBlock) {
  gui_environment();
  Xvfb x("1440x900x24");
  TempDir dir;
  write_page(dir, "");
  auto env = env_for(x, dir);
  env["PROBE_FIRST_RUN"] = "1";
  Process p({probe_path()}, env);
  // Two columns, 550 and 620 wide, and two rows, 232 and 423 high: 1170 by 655 in all. Centred on
  // 1440 by 900 that starts at x (1440 - 1170) / 2 = 135 and y 122.5, here 123. The second column
  // starts at 135 + 550 = 685 and the second row at 123 + 232 = 355.
  const std::vector<std::pair<std::string, Geometry>> block = {
      {"Vantu Radio", {135, 123, 550, 232}},
      {"Vantu Radio Playlist", {685, 123, 620, 232}},
      {"Vantu Radio Visualizer", {135, 355, 550, 423}},
      {"Vantu Radio Stations", {685, 355, 620, 423}},
  };
  for (const auto& [title, want] : block) {
    SCOPED_TRACE(title);
    unsigned long w = find_window(x.display(), title, std::chrono::seconds(60));
    ASSERT_NE(w, 0u) << p.output();
    EXPECT_EQ(wait_geometry(x.display(), w, want), want);
  }
  // Looked for once the other four are in place. Absence can only be judged by waiting, so half a
  // second without the window counts as not opened.
  EXPECT_EQ(find_window(x.display(), "Vantu Radio Library", std::chrono::milliseconds(500)), 0u);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

TEST(LayoutsOnScreen, ApplyPutsTheWindowsBackExactly) {
  gui_environment();
  Xvfb x("1440x900x24");
  TempDir dir;
  // The column opens, moves as a group and is saved there; it moves away, and once the back
  // end sees it elsewhere the layout is applied.
  write_page(dir, R"JS(
if (label === 'main') {
  const drag = async (dx, dy) => {
    await invoke('drag_start');
    await invoke('drag_move', { dx, dy });
    await invoke('drag_end');
  };
  await invoke('open_eq');
  await invoke('open_playlist');
  const start = await invoke('dock_rects');
  say(`start ${JSON.stringify(start.map((r) => [r.x, r.y]))}`);
  await drag(100, 50);
  await invoke('layout_save', { name: 'Column' });
  await drag(-300, -100);
  for (let i = 0; i < 600; i++) {
    const now = await invoke('dock_rects');
    if (now[0].x === start[0].x - 200) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  await invoke('layout_apply', { name: 'column' });
  say('applied');
}
)JS");
  // The page drags by (100, 50), saves, then drags by (-300, -100), which leaves the column at
  // (-200, -50) from its start. It waits up to 600 rounds of 50 ms, about 30 s, for the first
  // window's x to show that before it applies. The name is saved as Column and applied as column,
  // so the lookup must ignore case.
  Process p({probe_path()}, env_for(x, dir));
  std::string start_line;
  // The predicate also keeps the matching line, as the starting places are known only from it.
  ASSERT_TRUE(p.wait_line([&](const std::string& l) {
    if (!l.starts_with("SAY main start ")) return false;
    start_line = l;
    return true;
  })) << p.output();
  ASSERT_TRUE(p.wait_for("SAY main applied")) << p.output();
  auto start = nlohmann::json::parse(start_line.substr(std::string("SAY main start ").size()));
  ASSERT_EQ(start.size(), 3u) << start_line;
  for (size_t i = 0; i < TITLES.size(); ++i) {
    SCOPED_TRACE(TITLES[i].first);
    unsigned long w = find_window(x.display(), TITLES[i].second);
    ASSERT_NE(w, 0u);
    Geometry g = geometry(x.display(), w);
    // The saved place is the start plus the first drag: a window that began at (0, 232) must end
    // at (100, 282). The size is copied from the window as it is, so only the place is compared.
    const Geometry want{start[i][0].get<int>() + 100, start[i][1].get<int>() + 50, g.w, g.h};
    EXPECT_EQ(wait_geometry(x.display(), w, want), want);
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

TEST(LayoutsOnScreen, ALaunchLayoutThatIsGoneIsReported) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, "");
  // The settings name a layout that was not saved in this fresh home, and they must be on disk
  // before the program starts.
  write_file(dir / "data/kOrv/settings.json", R"({"defaultLayout": "Gone", "welcomed": true})");
  Process p({probe_path()}, env_for(x, dir));
  EXPECT_TRUE(p.wait_for("default layout: There's no layout called Gone.")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// The equalizer folds to its bar and unfolds at once: the playlist under it goes up and
// comes back to its exact place, as does the equalizer's height.
TEST(LayoutsOnScreen, AFoldUndoneAtOnceLeavesTheColumnAsItWas) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, R"JS(
if (label === 'main') await invoke('open_eq');
if (label === 'eq') {
  await invoke('open_playlist');
  const playlist = async () => (await invoke('dock_rects')).find((w) => w.label === 'playlist');
  const folded = await invoke('window_shade', { bar: 14 });
  const up = (await playlist()).y;
  const unfolded = await invoke('window_shade', { bar: 14 });
  say(`folded ${folded} ${up} unfolded ${unfolded} ${(await playlist()).y}`);
}
)JS");
  Process p({probe_path()}, env_for(x, dir));
  // With the player at the top and 232 high, the playlist goes up to 232 + 14 = 246, under a
  // 14-pixel equalizer bar, and returns to 232 + 232 = 464.
  ASSERT_TRUE(p.wait_for("SAY eq folded true 246 unfolded false 464")) << p.output();
  const Geometry eq{0, 232, 550, 232}, playlist{0, 464, 550, 348};
  EXPECT_EQ(wait_geometry(x.display(), find_window(x.display(), "Vantu Radio Equalizer"), eq), eq);
  EXPECT_EQ(wait_geometry(x.display(), find_window(x.display(), "Vantu Radio Playlist"), playlist), playlist);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// The player, the equalizer under it and the playlist under both: minimising the player
// hides the whole column, and activating the player brings every window back in place.
TEST(MinimisingOnScreen, TheGroupHidesWithThePlayerAndReturnsOnActivation) {
  gui_environment();
  // openbox centres the player; the screen is tall enough for the column under it.
  Xvfb x("1280x1440x24");
  TempDir dir;
  // Started before the program so that it manages the windows from the start. Locals are destroyed
  // in reverse order: the process goes first, then the window manager, then the display they both
  // use.
  auto wm = std::make_unique<WindowManager>(x.display(), dir.path());
  write_page(dir, R"JS(
if (label === 'main') {
  document.body.style.cssText = 'margin:0;position:fixed;inset:0';
  const rects = async () => {
    const r = await invoke('dock_rects');
    return ['main', 'eq', 'playlist'].map((l) => r.find((w) => w.label === l));
  };
  const until = async (ok) => {
    for (let i = 0; ; i++) {
      const r = await rects();
      if (ok(r)) return;
      if (i % 100 == 99) say('places ' + JSON.stringify(r));  // what it saw, for a failure
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const near = (a, b) => Math.abs(a - b) <= 1;
  let clicks = 0;
  document.body.addEventListener('click', async (e) => {
    if (++clicks > 1) {
      await invoke('minimize_player');
      say('minimised');
      return;
    }
    // The window manager places the player: the others open under it once the program's
    // own place for it is the one the click shows.
    const x = e.screenX - e.clientX, y = e.screenY - e.clientY;
    await until(([m]) => m.x === x && m.y === y);
    await invoke('open_eq');
    await invoke('open_playlist');
    // A loaded machine delivers the window manager's moves late: go on once the program's
    // own places show the column docked.
    await until(([m, q, l]) => q && l && near(q.x, m.x) && near(q.y, m.y + m.h) && near(l.x, m.x) &&
      near(l.y, q.y + q.h));
    say('opened');
  });
  say('loaded');
}
)JS");
  Process p({probe_path()}, env_for(x, dir));
  // The page says this after its click listener is in place; a click sent earlier would be lost.
  ASSERT_TRUE(p.wait_for("SAY main loaded")) << p.output() << wm->output();
  std::map<std::string, unsigned long> ids;
  ids["main"] = find_window(x.display(), "Vantu Radio");
  ASSERT_TRUE(ids["main"]) << p.output();
  const std::string main = std::to_string(ids["main"]);
  // Measured once, before any click: the clicks, the column's places and the last check all refer
  // to it. Centred on 1440, a 232-high player starts near 604, and the column of 232 + 232 + 348 =
  // 812 ends near 1416, still on the screen.
  const Geometry m = geometry(x.display(), ids["main"]);
  // Both clicks hit the same spot. The page counts them: the first opens the other two windows,
  // the second minimises the player.
  auto click_player = [&] {
    x_tool(x.display(), {"xdotool", "mousemove", std::to_string(m.x + 100), std::to_string(m.y + 100)});
    x_tool(x.display(), {"xdotool", "click", "1"});
  };
  click_player();
  ASSERT_TRUE(p.wait_for("SAY main opened")) << p.output();
  for (const auto& [label, title] : TITLES) ids[label] = find_window(x.display(), title);
  ASSERT_TRUE(ids["eq"] && ids["playlist"]) << p.output();
  // The column as the screen shows it.
  const std::map<std::string, Geometry> column = {{"eq", {m.x, m.y + 232, 550, 232}},
                                                  {"playlist", {m.x, m.y + 464, 550, 348}}};
  // An assertion and not an expectation, because the return to place means nothing unless the
  // column was in place first.
  for (const auto& [label, want] : column) ASSERT_EQ(wait_geometry(x.display(), ids[label], want), want) << label;

  click_player();
  ASSERT_TRUE(p.wait_for("SAY main minimised")) << p.output();
  // The followers are checked for being unmapped, the player for the Iconic state. The last
  // argument of wait_text says whether the text should be present or absent.
  for (const auto& [label, want] : column)
    EXPECT_TRUE(wait_text(x.display(), {"xwininfo", "-id", std::to_string(ids[label])}, "IsUnMapped", true)) << label;
  EXPECT_TRUE(wait_text(x.display(), {"xprop", "-id", main, "WM_STATE"}, "Iconic", true));

  x_tool(x.display(), {"xdotool", "windowactivate", main});
  EXPECT_TRUE(wait_text(x.display(), {"xprop", "-id", main, "WM_STATE"}, "Iconic", false));
  for (const auto& [label, want] : column) {
    EXPECT_TRUE(wait_text(x.display(), {"xwininfo", "-id", std::to_string(ids[label])}, "IsViewable", true)) << label;
    EXPECT_EQ(wait_geometry(x.display(), ids[label], want), want) << label;
  }
  EXPECT_EQ(geometry(x.display(), ids["main"]), m);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

namespace {

// Calls a command from an evaluated script through the page's side of the bridge protocol.
const char* CALL = R"JS(
const call = (name, args = {}) => new Promise((resolve, reject) => {
  const id = 900000 + Math.floor(Math.random() * 90000);
  const on = (e) => {
    const m = JSON.parse(e.detail);
    if (m.id !== id) return;
    document.removeEventListener('vantu-bridge:reply', on);
    if (m.ok) resolve(m.value); else reject(m.error);
  };
  document.addEventListener('vantu-bridge:reply', on);
  document.dispatchEvent(new CustomEvent('vantu-bridge:call', { detail: JSON.stringify({ id, name, args }) }));
});
const say = (text) => call('probe_say', { text });
const until = async (fn) => {
  for (;;) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
};
// Says where the window bar's button is, in the page, after the word: once the page has
// finished routing and the button's middle, unmoved since the last frame, is on the button.
const button = async (label, word) => {
  let last = '';
  const at = await until(async () => {
    await new Promise((r) => requestAnimationFrame(r));
    const b = document.body.dataset.loaded === 'yes' && document.querySelector(`#bar button[aria-label="${label}"]`);
    if (!b) return null;
    const r = b.getBoundingClientRect();
    const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    const seen = `${x} ${y}`, steady = seen === last;
    last = seen;
    return steady && document.elementFromPoint(x, y) === b ? seen : null;
  });
  await say(`${word} ${at}`);
};
)JS";

// The real program's pages (no test page), with the catalog of visualizers checked already.
std::map<std::string, std::string> real_pages(const Xvfb& x, const TempDir& dir) {
  write_file(dir / "data/kOrv/settings.json", R"({"welcomed": true, "visualizersChecked": 4102444800})");
  auto env = env_for(x, dir);
  // env_for points PROBE_PAGES at the test's pages; without the variable the program's own pages
  // are loaded.
  env.erase("PROBE_PAGES");
  return env;
}

// Clicks with the real pointer where the page said the line's point is, in the window.
void click_said(const Xvfb& x, Process& p, unsigned long window, const std::string& word) {
  // The helper returns void, as the ASSERT macros require. A failed one leaves only this helper,
  // and the calling test goes on to its own checks.
  std::string line;
  ASSERT_TRUE(p.wait_line([&](const std::string& l) {
    if (!l.starts_with("SAY " + word + " ")) return false;
    line = l;
    return true;
  })) << p.output();
  std::smatch m;
  // Takes the last two numbers of the line: "SAY first 903 12" gives 903 and 12. With the window's
  // origin at (100, 50) the pointer goes to (1003, 62), so page pixels must equal screen pixels.
  ASSERT_TRUE(std::regex_search(line, m, std::regex(" (\\d+) (\\d+)$"))) << line;
  // Read afresh for each click, as the window may have moved or been maximised since the one
  // before.
  auto [ox, oy] = window_origin(x.display(), window);
  x_tool(x.display(), {"xdotool", "mousemove", std::to_string(ox + std::stoi(m[1])), std::to_string(oy + std::stoi(m[2]))});
  x_tool(x.display(), {"xdotool", "click", "1"});
}

}  // namespace

// "□" on the library's window bar maximises the window (the window manager's state says so
// in both directions) and, pressed again, gives the first size back.
TEST(WindowBarOnScreen, TheMiddleButtonMaximisesAndRestores) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto wm = std::make_unique<WindowManager>(x.display(), dir.path());
  auto env = real_pages(x, dir);
  // Each window evaluates a script of its own, so each needs CALL in front for call, say, until
  // and button.
  env["PROBE_EVAL"] = std::string(CALL) + "await call('open_library'); return 'opened';";
  env["PROBE_EVAL_library"] = std::string(CALL) + R"JS(
await button('Maximize', 'first');
await until(() => innerWidth > 980);
await button('Maximize', 'second');
await until(() => innerWidth === 980);
return 'restored';
)JS";
  // The library's script and the clicks below take turns: it says where the button is, waits until
  // the page is wider than 980, finds the button again where maximising put it, and ends once the
  // width is 980 again.
  Process p({probe_path()}, env);
  unsigned long w = find_window(x.display(), "Vantu Radio Library");
  ASSERT_TRUE(w) << p.output();
  const std::vector<std::string> state = {"xprop", "-id", std::to_string(w), "_NET_WM_STATE"};
  click_said(x, p, w, "first");
  EXPECT_TRUE(wait_text(x.display(), state, "_NET_WM_STATE_MAXIMIZED_VERT", true)) << x_tool(x.display(), state);
  // Read once without waiting, which relies on both directions being set together.
  EXPECT_NE(x_tool(x.display(), state).find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos);
  click_said(x, p, w, "second");
  // The common prefix matches both the vertical and the horizontal state, so both must be gone.
  EXPECT_TRUE(wait_text(x.display(), state, "_NET_WM_STATE_MAXIMIZED", false)) << x_tool(x.display(), state);
  EXPECT_TRUE(p.wait_for("EVAL library \"restored\"")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// Over the visualizer the middle button is "Full screen": the window covers the screen in the
// window manager's full-screen state, and Escape leaves it for the window's own place.
TEST(WindowBarOnScreen, TheVisualizerGoesFullScreenAndEscapeLeavesIt) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto wm = std::make_unique<WindowManager>(x.display(), dir.path());
  auto env = real_pages(x, dir);
  env["PROBE_EVAL"] = std::string(CALL) + "await call('open_visualizer'); return 'opened';";
  env["PROBE_EVAL_visualizer"] = std::string(CALL) + R"JS(
await button('Full screen', 'press');
// Escape is pressed once the page's own window knows it is full screen.
await until(async () => (await call('plugin:window|is_fullscreen')) === true);
await say('full');
await until(async () => (await call('plugin:window|is_fullscreen')) === false);
return 'left';
)JS";
  Process p({probe_path()}, env);
  unsigned long w = find_window(x.display(), "Vantu Radio Visualizer");
  ASSERT_TRUE(w) << p.output();
  // The page reports the button once it stands still, so the place to return to is measured after
  // loading and before the click. click_said waits for this same line again, so wait_line must
  // also match output that has already been seen.
  ASSERT_TRUE(p.wait_line([](const std::string& l) { return l.starts_with("SAY press "); })) << p.output();
  const Geometry before = geometry(x.display(), w);
  const std::vector<std::string> state = {"xprop", "-id", std::to_string(w), "_NET_WM_STATE"};
  click_said(x, p, w, "press");
  EXPECT_TRUE(wait_text(x.display(), state, "_NET_WM_STATE_FULLSCREEN", true)) << x_tool(x.display(), state);
  // The whole default Xvfb screen; it has to change with that default.
  const Geometry screen{0, 0, 1280, 1024};
  EXPECT_EQ(wait_geometry(x.display(), w, screen), screen);
  // The key goes to whichever window has the focus, and the page must know it is full screen
  // before Escape means leaving it.
  ASSERT_TRUE(p.wait_for("SAY full")) << p.output();
  x_tool(x.display(), {"xdotool", "key", "Escape"});
  EXPECT_TRUE(wait_text(x.display(), state, "_NET_WM_STATE_FULLSCREEN", false)) << x_tool(x.display(), state);
  EXPECT_EQ(wait_geometry(x.display(), w, before), before);
  EXPECT_TRUE(p.wait_for("EVAL visualizer \"left\"")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}
