// The player in the real shell, with its native options menu: "Save Current Layout…" proposes
// a free name, the player's name box saves it, and the layout lands in the settings file; in
// the classic look the name box takes the title's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Clicks the item with that label of the n-th menu shown.
bool click_menu_item(const Xvfb& x, Process& p, int n, const std::string& label) {
  json m = p.line_json("MENU " + std::to_string(n) + " ");
  if (!m.is_object()) return false;
  auto [mx, my] = window_origin(x.display(), m["xid"].get<unsigned long>());
  for (const auto& it : m["items"]) {
    if (it["label"] != label) continue;
    x_tool(x.display(), {"xdotool", "mousemove", std::to_string(mx + it["x"].get<int>() + it["w"].get<int>() / 2),
                         std::to_string(my + it["y"].get<int>() + it["h"].get<int>() / 2)});
    x_tool(x.display(), {"xdotool", "click", "1"});
    return true;
  }
  return false;
}

// Opens the options menu as a press on the options button does, then waits for the name
// box the player opens for a new layout and submits it; answers the proposed name.
const char* OPEN_AND_SAVE = R"JS(
const until = async (f) => { for (let i = 0; i < 900; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } return null; };
const button = await until(() => document.querySelector('header button[title="Options"]'));
if (!button) return 'no options button';
button.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: 30, clientY: 12 }));
button.click();
const form = await until(() => document.querySelector('form.namebox'));
if (!form) return 'no name box';
const name = form.querySelector('input').value;
form.requestSubmit();
return name;
)JS";

}  // namespace

TEST(PlayerOriginal, OptionsMenuSavesTheProposedLayoutThroughThePlayersNameBox) {
  Xvfb x;
  TempDir dir;
  Process p({probe_path()}, home_env(x.display(), dir.path(), {{"PROBE_EVAL", OPEN_AND_SAVE}}));
  ASSERT_NE(find_window(x.display(), "Vantu Radio"), 0u) << p.output();
  ASSERT_TRUE(click_menu_item(x, p, 1, "Window Layouts")) << p.output();
  ASSERT_TRUE(click_menu_item(x, p, 2, "Save Current Layout\u2026")) << p.output();
  ASSERT_TRUE(p.wait_for("EVAL \"Layout 1\"")) << p.output();
  const fs::path settings = dir / "data/kOrv/settings.json";
  bool saved = false;
  for (int i = 0; i < 900 && !saved; ++i) {
    std::error_code ec;
    if (fs::exists(settings, ec)) {
      json s = json::parse(read_file(settings), nullptr, false);
      if (s.is_object() && s.contains("layouts") && s["layouts"].is_array())
        for (const auto& l : s["layouts"])
          if (l.is_object() && l.value("name", "") == "Layout 1") saved = true;
    }
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(saved) << p.output();
}

// The classic player shows the name box where the title scrolls (skin rows 25 to 35), above
// the bit-rate row at 43, not on a text baseline below its place.
TEST(PlayerClassic, NameBoxTakesTheTitlesPlace) {
  Xvfb x;
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", R"({"look":"classic"})");
  const char* script = R"JS(
const until = async (f) => { for (let i = 0; i < 900; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } return null; };
const button = await until(() => document.querySelector('.classic button[title="Options"]'));
if (!button) return 'no options button';
button.click();
const input = await until(() => document.querySelector('.classic form.namebox input'));
if (!input) return 'no name box';
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const box = document.querySelector('.classic').getBoundingClientRect();
const r = input.getBoundingClientRect();
const row = (y) => Math.round(((y - box.top) / box.height) * 116 * 10) / 10;
return [row(r.top), row(r.bottom)];
)JS";
  Process p({probe_path()}, home_env(x.display(), dir.path(), {{"PROBE_EVAL", script}}));
  ASSERT_NE(find_window(x.display(), "Vantu Radio"), 0u) << p.output();
  ASSERT_TRUE(click_menu_item(x, p, 1, "Window Layouts")) << p.output();
  ASSERT_TRUE(click_menu_item(x, p, 2, "Save Current Layout\u2026")) << p.output();
  json rows = p.line_json("EVAL ");
  ASSERT_TRUE(rows.is_array()) << p.output();
  EXPECT_NEAR(rows[0].get<double>(), 25, 0.5) << rows;
  EXPECT_NEAR(rows[1].get<double>(), 35, 0.5) << rows;
}
