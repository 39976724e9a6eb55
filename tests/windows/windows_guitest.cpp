// The secondary windows as real webview windows under a private X server: where they open
// without a window manager (also at scale 2), and a group drag with a real pointer under
// openbox.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A test page with the real bridge and drag modules and the test's own module code.
void write_page(const TempDir& dir, const std::string& code) {
  write_probe_page(dir.path(), code, {{"invoke", "lib/bridge.js"}, {"dragWindow", "windows/drag.js"}});
}

std::map<std::string, std::string> env_for(const Xvfb& x, const TempDir& dir) {
  return home_env(x.display(), dir.path(), {{"PROBE_PAGES", (dir / "pages").string()}});
}

const char* OPEN_THREE = R"JS(
if (label === 'main') {
  await invoke('open_eq');
  await invoke('open_playlist');
  say('opened');
}
)JS";

void expect_column(const std::string& scale, const std::string& screen, int f) {
  gui_environment();
  Xvfb x(screen);
  TempDir dir;
  write_page(dir, OPEN_THREE);
  auto env = env_for(x, dir);
  env["GDK_SCALE"] = scale;
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("SAY main opened")) << p.output();
  unsigned long main = find_window(x.display(), "Vantu Radio");
  unsigned long eq = find_window(x.display(), "Vantu Radio Equalizer");
  unsigned long playlist = find_window(x.display(), "Vantu Radio Playlist");
  ASSERT_TRUE(main && eq && playlist) << p.output();
  const Geometry want_main{0, 0, 550 * f, 232 * f}, want_eq{0, 232 * f, 550 * f, 232 * f},
      want_playlist{0, 464 * f, 550 * f, 348 * f};
  EXPECT_EQ(wait_geometry(x.display(), main, [&](auto& g) { return g == want_main; }), want_main);
  EXPECT_EQ(wait_geometry(x.display(), eq, [&](auto& g) { return g == want_eq; }), want_eq);
  EXPECT_EQ(wait_geometry(x.display(), playlist, [&](auto& g) { return g == want_playlist; }), want_playlist);
  auto prop = [&](unsigned long w, const char* name) { return x_tool(x.display(), {"xprop", "-id", std::to_string(w), name}); };
  // The equalizer offers no maximize; the playlist is resizable down to its minimum.
  EXPECT_NE(prop(eq, "_MOTIF_WM_HINTS").find("= 0x3, 0x11, 0x0"), std::string::npos) << prop(eq, "_MOTIF_WM_HINTS");
  EXPECT_NE(prop(playlist, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
  std::string hints = prop(playlist, "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: " + std::to_string(550 * f) + " by " + std::to_string(232 * f)), std::string::npos)
      << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

}  // namespace

// Without a window manager the player lands at (0, 0); the equalizer opens under it and
// the playlist under both.
TEST(SecondaryWindows, OpenInAColumnUnderThePlayer) { expect_column("1", "1280x1024x24", 1); }

// At scale 2 every logical pixel is two on the screen: the same column, doubled.
TEST(SecondaryWindows, OpenInAColumnAtScaleTwo) { expect_column("2", "2880x1800x24", 2); }

TEST(SecondaryWindows, APointerDragMovesThePlayerWithItsDockedEqualizer) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto wm = std::make_unique<WindowManager>(x.display(), dir.path());

  write_page(dir, R"JS(
if (label === 'main') {
  const pad = document.createElement('div');
  pad.style.cssText = 'position:fixed;inset:0';
  document.body.append(pad);
  dragWindow(pad);
  pad.addEventListener('pointermove', (e) => say(`pointer ${e.screenX} ${e.screenY}`));
  const first = new Promise((r) => pad.addEventListener('pointermove', r, { once: true }));
  say('loaded');
  const places = async () => {
    const r = await invoke('dock_rects');
    return [r.find((w) => w.label === 'main'), r.find((w) => w.label === 'eq')];
  };
  const until = async (ok) => {
    while (!ok(await places())) await new Promise((done) => setTimeout(done, 50));
  };
  // The window manager places the player: the equalizer opens under it once the program's
  // own place for the player is the one the pointer shows.
  const e = await first;
  await until(([m]) => m.x === e.screenX - e.clientX && m.y === e.screenY - e.clientY);
  await invoke('open_eq');
  // The drag takes its group from the places the program knows: wait until they show the
  // equalizer docked under the player (a loaded machine delivers the moves late).
  await until(([m, q]) => q && q.x === m.x && Math.abs(q.y - (m.y + m.h)) <= 1);
  say('ready');
}
)JS");
  Process p({probe_path()}, env_for(x, dir));
  ASSERT_TRUE(p.wait_for("SAY main loaded")) << p.output() << wm->output();
  unsigned long main = find_window(x.display(), "Vantu Radio");
  ASSERT_TRUE(main) << p.output();
  const Geometry m0 = wait_geometry(x.display(), main, [](auto& g) { return g.w == 550; });
  x_tool(x.display(), {"xdotool", "mousemove", std::to_string(m0.x + 200), std::to_string(m0.y + 100)});
  ASSERT_TRUE(p.wait_for("SAY main ready")) << p.output() << wm->output();
  unsigned long eq = find_window(x.display(), "Vantu Radio Equalizer");
  ASSERT_TRUE(eq) << p.output();
  const Geometry e0 = wait_geometry(x.display(), eq, [&](auto& g) { return g.x == m0.x && g.y >= m0.y + 232; });
  ASSERT_EQ(e0.x, m0.x) << m0 << " " << e0;
  ASSERT_GE(e0.y, m0.y + 232) << m0 << " " << e0;
  ASSERT_LE(e0.y, m0.y + 236) << m0 << " " << e0;  // touching, give or take the window manager's border

  // The page's screen coordinates are the pointer's, also while the window moves under it.
  auto pointer_at = [&](int px, int py) {
    x_tool(x.display(), {"xdotool", "mousemove", std::to_string(px), std::to_string(py)});
    std::string where = x_tool(x.display(), {"xdotool", "getmouselocation"});
    const std::string line = "SAY main pointer " + std::to_string(tool_field(where, "x")) + " " + std::to_string(tool_field(where, "y"));
    EXPECT_TRUE(p.wait_for(line)) << where << p.output();
  };
  const int x0 = m0.x + 200, y0 = m0.y + 100;
  pointer_at(x0, y0);
  x_tool(x.display(), {"xdotool", "mousedown", "1"});
  for (int i = 1; i <= 4; ++i) pointer_at(x0 + 25 * i, y0 + 15 * i);
  x_tool(x.display(), {"xdotool", "mouseup", "1"});

  const Geometry m1{m0.x + 100, m0.y + 60, m0.w, m0.h}, e1{e0.x + 100, e0.y + 60, e0.w, e0.h};
  EXPECT_EQ(wait_geometry(x.display(), main, [&](auto& g) { return g == m1; }), m1);
  EXPECT_EQ(wait_geometry(x.display(), eq, [&](auto& g) { return g == e1; }), e1);
  // Released: a later pointer move drags nothing.
  pointer_at(x0 + 150, y0 + 80);
  EXPECT_EQ(geometry(x.display(), main), m1);
  EXPECT_EQ(geometry(x.display(), eq), e1);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// The window system answers what was asked at once, a fixed-size window takes a new size, a
// resizable one shrinks below its first size, and a hidden window comes back where it was
// (openbox would place it anew). The requests come from a task worker, as the open commands'.
TEST(SecondaryWindows, RequestsTakeEffectAndGettersAnswerThem) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto wm = std::make_unique<WindowManager>(x.display(), dir.path());
  write_page(dir, R"JS(
if (label === 'main') {
  await invoke('open_eq');
  await invoke('open_playlist');
  const w = async (label, op, a = 0, b = 0) => JSON.stringify(await invoke('probe_window', { label, op, a, b }));
  await say('eq ' + await w('eq', 'size', 550, 14));
  await say('playlist ' + await w('playlist', 'size', 550, 240));
  await w('playlist', 'move', 300, 500);
  await say('hidden ' + await w('playlist', 'hide'));
  await say('shown ' + await w('playlist', 'show'));
  say('done');
}
)JS");
  Process p({probe_path()}, env_for(x, dir));
  ASSERT_TRUE(p.wait_for("SAY main done")) << p.output();
  std::string out = p.output();
  EXPECT_NE(out.find("SAY main eq {\"h\":14,\"resizable\":false,\"visible\":true,\"w\":550,"), std::string::npos) << out;
  EXPECT_NE(out.find("SAY main playlist {\"h\":240,\"resizable\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("SAY main hidden {\"h\":240,\"resizable\":true,\"visible\":false,\"w\":550,\"x\":300,\"y\":500}"),
            std::string::npos) << out;
  EXPECT_NE(out.find("SAY main shown {\"h\":240,\"resizable\":true,\"visible\":true,\"w\":550,\"x\":300,\"y\":500}"),
            std::string::npos) << out;

  unsigned long eq = find_window(x.display(), "Vantu Radio Equalizer");
  unsigned long playlist = find_window(x.display(), "Vantu Radio Playlist");
  ASSERT_TRUE(eq && playlist) << out;
  Geometry e = wait_geometry(x.display(), eq, [](auto& g) { return g.h == 14; });
  EXPECT_EQ(e.h, 14);
  EXPECT_EQ(e.w, 550);
  Geometry pl = wait_geometry(x.display(), playlist, [](auto& g) { return g.h == 240; });
  EXPECT_EQ(pl.h, 240);
  Geometry frame = wait_geometry(x.display(), playlist, [](auto& g) { return g.x == 300 && g.y == 500; }, frame_geometry);
  EXPECT_EQ(frame.x, 300) << frame;
  EXPECT_EQ(frame.y, 500) << frame;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// A window manager that lags behind (openbox stopped for a while): the playlist is hidden
// before openbox has taken it over, or after, and shown again before openbox has caught up
// or once it has. Openbox refuses to take over a window withdrawn meanwhile, and a window
// mapped again before its withdrawal is done can end up unmanaged and unmapped. Every way,
// the getters answer what was asked and the playlist ends up shown where it was put.
TEST(SecondaryWindows, HidingAndShowingAheadOfTheWindowManagerLeavesTheWindowShown) {
  struct Case {
    const char* name;
    bool taken_over;   // openbox stops once it has taken the playlist over, else before it opens
    bool caught_up;    // openbox runs again (and has caught up) before the show, else after it
  };
  for (const Case& c : {Case{"hidden and shown before the take-over", false, false},
                        Case{"hidden before the take-over, shown after it", false, true},
                        Case{"hidden and shown before the withdrawal", true, false}}) {
    SCOPED_TRACE(c.name);
    gui_environment();
    Xvfb x;
    TempDir dir;
    auto wm = std::make_unique<WindowManager>(x.display(), dir.path());
    write_page(dir, std::string("const takenOver = ") + (c.taken_over ? "true" : "false") + ", caughtUp = " +
                        (c.caught_up ? "true" : "false") + ";\n" + R"JS(
if (label === 'main') {
  const w = async (label, op, a = 0, b = 0) => JSON.stringify(await invoke('probe_window', { label, op, a, b }));
  const hold = async (text) => {
    say(text);
    await invoke('probe_hold');
  };
  if (!takenOver) await hold('ready');
  await invoke('open_playlist');
  await w('playlist', 'move', 300, 500);
  if (takenOver) await hold('opened');
  await say('hidden ' + await w('playlist', 'hide'));
  if (caughtUp) await hold('hidden');
  await say('shown ' + await w('playlist', 'show'));
  say('done');
}
)JS");
    ProbeHold hold(dir / "hold");
    auto env = env_for(x, dir);
    env["PROBE_HOLD_FIFO"] = hold.path.string();
    Process p({probe_path()}, env);
    auto release = [&] { hold.release(); };
    if (c.taken_over) {
      ASSERT_TRUE(p.wait_for("SAY main opened")) << p.output();
      unsigned long playlist = find_window(x.display(), "Vantu Radio Playlist");
      ASSERT_TRUE(playlist) << p.output();
      wait_geometry(x.display(), playlist, [](auto& g) { return g.x == 300 && g.y == 500; }, frame_geometry);
    } else {
      ASSERT_TRUE(p.wait_for("SAY main ready")) << p.output();
    }
    wm->signal(SIGSTOP);
    release();
    if (c.caught_up) {
      ASSERT_TRUE(p.wait_for("SAY main hidden")) << p.output();
      wm->signal(SIGCONT);
      // Openbox handles requests in order: once it has answered one sent now, it has taken
      // the playlist over.
      xdotool(x.display(), {"set_num_desktops", "2"});
      ASSERT_TRUE(wait_text(x.display(), {"xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"}, "= 2", true));
      release();
    }
    ASSERT_TRUE(p.wait_for("SAY main done")) << p.output();
    wm->signal(SIGCONT);
    const std::string out = p.output();
    EXPECT_NE(out.find("SAY main hidden {\"h\":348,\"resizable\":true,\"visible\":false,\"w\":550,\"x\":300,\"y\":500}"),
              std::string::npos) << out;
    EXPECT_NE(out.find("SAY main shown {\"h\":348,\"resizable\":true,\"visible\":true,\"w\":550,\"x\":300,\"y\":500}"),
              std::string::npos) << out;
    unsigned long playlist = find_window(x.display(), "Vantu Radio Playlist", 30s);
    ASSERT_TRUE(playlist) << out << wm->output();
    Geometry frame = wait_geometry(x.display(), playlist, [](auto& g) { return g.x == 300 && g.y == 500; }, frame_geometry);
    EXPECT_EQ(frame, (Geometry{300, 500, 550, 348}));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
  }
}
