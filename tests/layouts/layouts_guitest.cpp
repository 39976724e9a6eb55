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

const std::string PROBE = std::string(VANTU_BINARY_DIR) + "/vantu_probe";

// A test page with the real bridge and the test's own module code.
void write_page(const TempDir& dir, const std::string& code) {
  fs::create_directories(dir / "pages/lib");
  const fs::path web = fs::path(VANTU_SOURCE_DIR) / "web/src";
  fs::copy_file(web / "lib/bridge.js", dir / "pages/lib/bridge.js", fs::copy_options::overwrite_existing);
  write_file(dir / "pages/index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head>"
             "<body style=\"margin:0\">\n<script type=\"module\">\n"
             "import { invoke } from './lib/bridge.js';\n"
             "const label = location.hash.slice(1) || 'main';\n"
             "const say = (t) => invoke('probe_say', { text: `${label} ${t}` });\n" +
                 code + "\n</script></body></html>\n");
}

std::map<std::string, std::string> env_for(const Xvfb& x, const TempDir& dir) {
  return {{"DISPLAY", x.display()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CACHE_HOME", (dir / "cache").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_RUNTIME_DIR", ""},
          {"HOME", dir.path().string()},
          {"PROBE_PAGES", (dir / "pages").string()}};
}

struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Geometry& g) {
  return o << "(" << g.x << ", " << g.y << ", " << g.w << " x " << g.h << ")";
}

int field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + ":\\s*(-?\\d+)"))) return -1;
  return std::stoi(m[1]);
}

Geometry geometry(const std::string& display, unsigned long window) {
  std::string info = x_tool(display, {"xwininfo", "-id", std::to_string(window)});
  return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"), field(info, "Width"),
          field(info, "Height")};
}

// Polls until the window has the geometry; the last one seen otherwise.
Geometry wait_geometry(const std::string& display, unsigned long window, const Geometry& want) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  Geometry g = geometry(display, window);
  while (!(g == want) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the server
    g = geometry(display, window);
  }
  return g;
}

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
  Process p({PROBE}, env);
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
  Process p({PROBE}, env_for(x, dir));
  std::string start_line;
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
  write_file(dir / "data/kOrv/settings.json", R"({"defaultLayout": "Gone", "welcomed": true})");
  Process p({PROBE}, env_for(x, dir));
  EXPECT_TRUE(p.wait_for("default layout: There's no layout called Gone.")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

namespace {

// Starts openbox on the display and waits until it names itself on the root window.
std::unique_ptr<Process> window_manager(const Xvfb& x, const TempDir& dir) {
  auto wm = std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                      std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                                         {"HOME", dir.path().string()},
                                                                         {"XDG_CONFIG_HOME", (dir / "config").string()}});
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (x_tool(x.display(), {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the server
  return wm;
}

// Polls until the tool's answer about the window contains (or lacks) the text.
bool wait_text(const std::string& display, const std::vector<std::string>& tool, const std::string& text, bool present) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if ((x_tool(display, tool).find(text) != std::string::npos) == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling the server
  }
  return false;
}

}  // namespace

// The player, the equalizer under it and the playlist under both: minimising the player
// hides the whole column, and activating the player brings every window back in place.
TEST(MinimisingOnScreen, TheGroupHidesWithThePlayerAndReturnsOnActivation) {
  gui_environment();
  // openbox centres the player; the screen is tall enough for the column under it.
  Xvfb x("1280x1440x24");
  TempDir dir;
  auto wm = window_manager(x, dir);
  write_page(dir, R"JS(
if (label === 'main') {
  document.body.style.cssText = 'margin:0;position:fixed;inset:0';
  const rects = async () => {
    const r = await invoke('dock_rects');
    return ['main', 'eq', 'playlist'].map((l) => r.find((w) => w.label === l));
  };
  const until = async (ok) => {
    while (!ok(await rects())) await new Promise((r) => setTimeout(r, 50));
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
  Process p({PROBE}, env_for(x, dir));
  ASSERT_TRUE(p.wait_for("SAY main loaded")) << p.output() << wm->output();
  std::map<std::string, unsigned long> ids;
  ids["main"] = find_window(x.display(), "Vantu Radio");
  ASSERT_TRUE(ids["main"]) << p.output();
  const std::string main = std::to_string(ids["main"]);
  const Geometry m = geometry(x.display(), ids["main"]);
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
  for (const auto& [label, want] : column) ASSERT_EQ(wait_geometry(x.display(), ids[label], want), want) << label;

  click_player();
  ASSERT_TRUE(p.wait_for("SAY main minimised")) << p.output();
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
