// The player of each look steering the real engine through the real bridge: the Up key
// raises the engine's volume by 0.04, and two files dragged in from another program end up
// in the queue through one "play_files".
#include <gtest/gtest.h>

#include "player/rig.h"
#include "support/pulse.h"

using namespace player_rig;

namespace {

// The view of each look, once mounted.
std::string view_selector(const std::string& look) { return look == "classic" ? ".classic" : ".player"; }

// Reads the volume before and after one key press from the engine's snapshot, not from what the
// page draws. The page script and the test take turns: the page waits for focus, reports the first
// volume, then polls until it differs.
void up_raises_the_engine_volume(const std::string& look) {
  gui_environment();
  ASSERT_TRUE(have_program("xdotool"));
  Xvfb x;
  TempDir dir;
  write_file(settings_file(dir), json{{"look", look}}.dump());
  auto env = home_env(x.display(), dir.path());
  env["PROBE_EVAL"] = page_helpers() + "await until(() => document.querySelector('" + view_selector(look) + R"JS('), 'the player');
await until(() => document.hasFocus(), 'the focus');
const before = (await call('snapshot')).volume;
await say('volume ' + JSON.stringify(before));
const after = await until(async () => { const v = (await call('snapshot')).volume; return v !== before && { v }; }, 'a new volume');
await frames();
return [before, after.v, document.body.className];
)JS";
  Process p({probe_path()}, env);
  unsigned long w = find_window(x.display(), "Vantu Radio");
  ASSERT_NE(w, 0u) << p.output();
  // The page reports nothing until its document has focus, so this has to come before the wait for
  // the volume line.
  xdotool(x.display(), {"windowfocus", "--sync", std::to_string(w)});
  json before = p.line_json("SAY volume ");
  ASSERT_TRUE(before.is_number()) << p.output();
  // Sent only after the first volume has arrived; an earlier key press could already be included
  // in that reading.
  xdotool(x.display(), {"key", "--window", std::to_string(w), "Up"});
  json result = p.line_json("EVAL ");
  ASSERT_TRUE(result.is_array()) << p.output();
  EXPECT_NEAR(result[1].get<double>(), before.get<double>() + 0.04, 1e-6) << result;
  // The body's class shows which look was really mounted: "museum" for classic, "original" for the
  // other.
  EXPECT_NE(result[2].get<std::string>().find(look == "classic" ? "museum" : "original"), std::string::npos) << result;
}

// Drags two files with a real pointer from a second process into the player, then compares the
// queue's locations with the paths, order included.
void dropped_files_are_queued(const std::string& look) {
  gui_environment();
  ASSERT_TRUE(have_program("xdotool"));
  PulseServer pulse;
  pulse.use();
  Xvfb x("1920x1200x24");
  TempDir dir;
  write_file(settings_file(dir), json{{"look", look}}.dump());
  // The space in the first name has to survive the transfer between the programs, since the final
  // comparison is with the exact path.
  const std::vector<std::string> files = {(dir / "music/first song.wav").string(), (dir / "music/second.wav").string()};
  for (const auto& f : files) write_silent_wav(f);
  auto env = home_env(x.display(), dir.path());
  // The page reports what the shell delivers, then the queue once it holds two entries.
  env["PROBE_EVAL"] = page_helpers() + "await until(() => document.querySelector('" + view_selector(look) + R"JS('), 'the player');
document.addEventListener('vantu-bridge:window', (e) => {
  const m = JSON.parse(e.detail);
  if (m.event === 'drop' && m.payload.type === 'over') say('over ' + JSON.stringify(m.payload.position));
});
await say('ready');
const queue = await until(async () => { const q = await call('queue'); return q.length === 2 && q; }, 'two entries');
return queue.map((r) => r.location);
)JS";
  Process p({probe_path()}, env);
  // The page's listener is in place once this line appears; "over" events from before that would
  // go unreported.
  ASSERT_TRUE(p.wait_for("SAY ready")) << p.output();
  unsigned long w = find_window(x.display(), "Vantu Radio");
  ASSERT_NE(w, 0u) << p.output();
  xdotool(x.display(), {"windowmove", "--sync", std::to_string(w), "100", "100"});
  auto [wx, wy] = window_origin(x.display(), w);

  Process source({drag_source_path(), "900", "700", files[0], files[1]}, {{"DISPLAY", x.display()}});
  ASSERT_TRUE(source.wait_for("READY")) << source.output();
  auto [sx, sy] = window_origin(x.display(), find_window(x.display(), "Drag Source"));
  xdotool(x.display(), {"mousemove", std::to_string(sx + 60), std::to_string(sy + 60)});
  xdotool(x.display(), {"mousedown", "1"});
  // With the button held, the pointer goes from 60 to -20 pixels relative to the source's origin
  // in steps of 8. Toolkits begin a drag only after the pointer has moved some way, so one press
  // is not enough.
  for (int step = 1; step <= 10; ++step)
    xdotool(x.display(), {"mousemove", std::to_string(sx + 60 - step * 8), std::to_string(sy + 60 - step * 8)});
  // A drag source drops at the last position it sent: release once the page has heard it.
  const json at = {{"x", 300}, {"y", 150}};
  bool there = false;
  // Repeats the move until the page reports exactly 300, 150 within its window, with up to 600
  // tries 50 ms apart. A line that does not parse compares unequal and is passed over.
  for (int i = 0; i < 600 && !there; ++i) {
    xdotool(x.display(), {"mousemove", std::to_string(wx + 300), std::to_string(wy + 150)});
    for (const auto& l : p.lines_with("SAY over "))
      if (json::parse(l, nullptr, false) == at) there = true;
    if (!there) std::this_thread::sleep_for(50ms);  // polling the page; not a timing assumption
  }
  ASSERT_TRUE(there) << p.output();
  // Reached only once the page has confirmed the position, so the drop lands inside the player.
  xdotool(x.display(), {"mouseup", "1"});
  EXPECT_TRUE(source.wait_for("DRAG END")) << source.output();
  // The script returns only when the queue holds exactly two entries, so a missing or doubled file
  // leaves no result here.
  json queue = p.line_json("EVAL ");
  EXPECT_EQ(queue, json(files)) << p.output();
}

}  // namespace

// Each test starts its own display and settings directory, so no look sees a volume or queue left
// by another.
TEST(PlayerControls, ClassicUpKeyRaisesTheEngineVolume) { up_raises_the_engine_volume("classic"); }

TEST(PlayerControls, OriginalUpKeyRaisesTheEngineVolume) { up_raises_the_engine_volume("original"); }

TEST(PlayerControls, ClassicPlayerQueuesTwoDroppedFiles) { dropped_files_are_queued("classic"); }

TEST(PlayerControls, OriginalPlayerQueuesTwoDroppedFiles) { dropped_files_are_queued("original"); }
