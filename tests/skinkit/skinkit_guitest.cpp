// The classic title bar and the colour themes in the real front end, under a private X
// server: the probe runs the embedded page, and snapshots of a window are read by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "support/gui.h"
#include "support/png.h"
#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

bool gone(const std::string& display, const std::string& title, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (x_tool(display, {"xdotool", "search", "--name", "^" + title + "$"}).empty()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

// A classic radio window: its bar is the built-in pledit pieces at twice their size, the
// title is lit in the built-in focused colour, the page takes NormalBG, and Close closes it.
TEST(SkinKit, ClassicTitleBarDrawsTheSkinAndCloses) {
  gui_environment();
  ASSERT_TRUE(have_program("xdotool"));
  Xvfb x;
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", R"({"look":"classic"})");
  const fs::path shot = dir / "radio.png";
  auto env = home_env(x.display(), dir.path());
  env["PROBE_EVAL"] = page_helpers() + "await call('open_radio'); return 'opened';";
  env["PROBE_EVAL_radio"] = page_helpers() + R"JS(
const canvas = await until(() => document.querySelector('#bar .frame canvas'), 'the title bar');
const img = new Image();
img.src = getComputedStyle(document.querySelector('#bar .frame .abs')).backgroundImage.slice(5, -2);
await img.decode();
// A list head of the HTML views, above whatever the view shows.
const head = document.createElement('div');
head.className = 'head';
head.style.cssText = 'position: fixed; left: 0; top: 100px; width: 40px; height: 10px; z-index: 99';
document.getElementById('app').append(head);
await call('probe_say', { text: 'radio frame ' + document.body.className });
await until(() => document.hasFocus(), 'the focus');
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
await call('probe_snapshot', { label: 'radio', path: )JS" +
                            std::string("'") + shot.string() + "' });\nreturn innerWidth;";
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  ASSERT_TRUE(p.wait_for("SAY radio frame museum with-frame")) << p.output();
  unsigned long w = find_window(x.display(), "Vantu Radio Stations");
  unsigned long main = find_window(x.display(), "Vantu Radio");
  ASSERT_TRUE(w && main);
  const std::string id = std::to_string(w);
  x_tool(x.display(), {"xdotool", "windowfocus", "--sync", id});
  ASSERT_TRUE(p.wait_for("SNAPSHOT radio ok")) << p.output();

  Surface s(shot);
  Surface pledit(built_in_skin() / "pledit.png");
  ASSERT_TRUE(s.ok() && pledit.ok());
  const int a = std::max(100, (s.width() + 1) / 2);
  ASSERT_EQ(a, 450) << s.width();  // the radio window opens 900 pixels wide
  // The piece [x, y, w, h] of pledit drawn at skin position left, doubled.
  auto same_piece = [&](int px, int py, int pw, int ph, int left) {
    int wrong = 0;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        for (int k = 0; k < 4; ++k) {
          uint32_t want = pledit.rgb(px + x, py + y);
          uint32_t got = s.rgb(2 * (left + x) + k % 2, 2 * y + k / 2);
          if (got != want && wrong++ < 3)
            ADD_FAILURE() << "piece at " << left << ": pixel " << x << "," << y << " is " << hex(got) << " not "
                          << hex(want);
        }
    return wrong == 0;
  };
  EXPECT_TRUE(same_piece(0, 0, 25, 20, 0));            // topLeft
  EXPECT_TRUE(same_piece(127, 0, 25, 20, 25));         // the first tile
  EXPECT_TRUE(same_piece(153, 0, 25, 20, a - 25));     // topRight
  // "VANTU RADIO STATIONS" is 94 pixels wide; its band of 106 starts at g, the title at g + 6.
  const int g = static_cast<int>(std::lround((a - 106) / 2.0));
  const char* v[5] = {"1001", "1001", "1001", "0110", "0110"};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t want = v[y][x] == '1' ? 0xf4f0e0 : pledit.rgb(3, 4 + y);
      EXPECT_EQ(hex(s.rgb(2 * (g + 6 + x) + 1, 2 * (4 + y) + 1)), hex(want)) << "V at " << x << "," << y;
    }
  // NormalBG of the built-in pledit.txt, in the side bar below its places and trees.
  EXPECT_EQ(hex(s.rgb(60, s.height() - 60)), "0a0d0a");
  // The list head's panel: Normal #57e544 mixed 7 % into NormalBG #0a0d0a, about #0f1c0e.
  const uint32_t panel = s.rgb(10, 105);
  auto near = [](uint32_t got, uint32_t want) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((got >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > 1) return false;
    return true;
  };
  EXPECT_TRUE(near(panel, 0x0f1c0e)) << hex(panel);

  // A drag on the bar moves this window alone.
  const auto [x0, y0] = window_origin(x.display(), w);
  const auto main0 = window_origin(x.display(), main);
  x_tool(x.display(), {"xdotool", "mousemove", std::to_string(x0 + 200), std::to_string(y0 + 20), "mousedown", "1"});
  for (int i = 1; i <= 4; ++i) {
    std::this_thread::sleep_for(150ms);
    x_tool(x.display(), {"xdotool", "mousemove", std::to_string(x0 + 200 + 25 * i), std::to_string(y0 + 20 + 15 * i)});
  }
  x_tool(x.display(), {"xdotool", "mouseup", "1"});
  const std::pair<int, int> moved{x0 + 100, y0 + 60};
  auto until = std::chrono::steady_clock::now() + 30s;
  while (window_origin(x.display(), w) != moved && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(window_origin(x.display(), w), moved) << p.output();
  EXPECT_EQ(window_origin(x.display(), main), main0);

  // Close: the 9 by 9 button at a - 11, 3.
  x_tool(x.display(), {"xdotool", "mousemove", "--window", id, std::to_string(2 * (a - 11) + 9), "15", "click", "1"});
  EXPECT_TRUE(gone(x.display(), "Vantu Radio Stations", 20s)) << p.output();
}

// In the original look a theme chosen in one window recolours the others.
TEST(SkinKit, ThemeChosenInOneWindowReachesAnother) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  std::string chunk;
  for (const auto& e : fs::directory_iterator(fs::path(VANTU_BINARY_DIR) / "web-dist/assets"))
    if (std::regex_match(e.path().filename().string(), std::regex("themes-[A-Za-z0-9_-]+\\.js"))) chunk = e.path().filename();
  ASSERT_FALSE(chunk.empty());
  auto env = home_env(x.display(), dir.path());
  env["PROBE_EVAL"] = page_helpers() + R"JS(
await call('probe_open', { label: 'radio' });
await until(() => localStorage.getItem('probe.radio') === 'following', 'the radio window');
const { setTheme } = await import('/assets/)JS" + chunk + R"JS(');
setTheme('amber');
return document.body.dataset.theme;
)JS";
  env["PROBE_EVAL_radio"] = page_helpers() + R"JS(
await until(() => document.body.hasAttribute('data-theme'), 'the theme');
const before = document.body.style.getPropertyValue('--c-57e544');
localStorage.setItem('probe.radio', 'following');
await until(() => document.body.style.getPropertyValue('--c-57e544'), 'the amber accent');
return [before, document.body.className, document.body.style.getPropertyValue('--c-57e544')];
)JS";
  Process p({probe_path()}, env);
  EXPECT_TRUE(p.wait_for("EVAL \"amber\"")) << p.output();
  EXPECT_TRUE(p.wait_for("EVAL radio [\"\",\"original with-bar\",\"hsl(38.9 64.2% 58.2%)\"]")) << p.output();
}
