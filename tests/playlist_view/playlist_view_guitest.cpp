// The playlist window in both looks, in the real front end under a private X server: a
// queue of generated files shows as rows, a double-click plays a row, files dropped from
// another program land at the gap under the drop point, and the classic frame is the
// skin's pledit bitmap at twice its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/png.h"
#include "support/pulse.h"
#include "support/support.h"

using namespace testsupport;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The shared prelude and the playlist's row labels.
const std::string HELPERS = page_helpers() + R"JS(
const labels = () => [...document.querySelectorAll('.row .label')].map((e) => e.textContent);
)JS";

bool heard(Process& p, const std::string& prefix, const json& want) {
  std::string all = p.output();
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    if (all.compare(start, prefix.size(), prefix) == 0) {
      json d = json::parse(all.substr(start + prefix.size(), nl - start - prefix.size()), nullptr, false);
      if (d == want) return true;
    }
  return false;
}

// The playlist window of one look: three rows, a double-click, a drop of two files, and in
// the classic look a snapshot of the frame.
void playlist_window(const std::string& look) {
  gui_environment();
  ASSERT_TRUE(have_program("xdotool"));
  PulseServer pulse;
  pulse.use();
  Xvfb x("1920x1200x24");
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", json{{"look", look}}.dump());
  std::vector<std::string> files;
  for (const char* name : {"one", "two", "three", "four", "five"}) {
    files.push_back((dir / "music" / (std::string(name) + ".wav")).string());
    write_silent_wav(files.back());
  }
  const fs::path shot = dir / "playlist.png";
  auto env = home_env(x.display(), dir.path());
  env["PROBE_EVAL"] = HELPERS + "await call('queue_add', { paths: " + json({files[0], files[1], files[2]}).dump() +
                      ", at: null });\nawait call('open_playlist');\nreturn 'opened';";
  env["PROBE_EVAL_playlist"] = HELPERS + R"JS(
document.addEventListener('vantu-bridge:window', (e) => {
  const m = JSON.parse(e.detail);
  if (m.event === 'drop' && m.payload.type !== 'leave') say('drop ' + JSON.stringify(m.payload.position));
});
await until(() => labels().length === 3 && document.querySelectorAll('.row .label')[2].textContent.endsWith('three'), 'three rows');
const queue = await call('queue');
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
if (document.body.classList.contains('museum')) {
  const cell = document.querySelector('[data-readout=running] .cell');
  const img = new Image();
  img.src = getComputedStyle(cell).backgroundImage.slice(5, -2);
  await img.decode();
  await until(() => document.hasFocus(), 'the focus');
  await call('probe_snapshot', { label: 'playlist', path: )JS" +
                               json(shot.string()).dump() + R"JS( });
}
const second = document.querySelectorAll('.row')[1].getBoundingClientRect();
await say('rows ' + JSON.stringify({ labels: labels(), x: Math.round(second.left + 40), y: Math.round(second.top + second.height / 2), top: Math.round(second.top) }));
const s = await until(async () => { const s = await call('snapshot'); return s.id === queue[1].id && s; }, 'the second row playing');
await until(() => document.querySelectorAll('.row')[1].classList.contains('current'), 'the current row');
await say('current ' + s.index);
await until(() => labels().length === 5, 'five rows');
return labels();
)JS";
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  unsigned long w = find_window(x.display(), "Vantu Radio Playlist");
  ASSERT_NE(w, 0u) << p.output();
  xdotool(x.display(), {"windowmove", "--sync", std::to_string(w), "700", "100"});
  xdotool(x.display(), {"windowfocus", "--sync", std::to_string(w)});
  if (look == "classic") ASSERT_TRUE(p.wait_for("SNAPSHOT playlist ok")) << p.output();
  json rows = p.line_json("SAY rows ");
  ASSERT_TRUE(rows.is_object()) << p.output();
  EXPECT_EQ(rows["labels"], json({"1. one", "2. two", "3. three"}));

  auto [wx, wy] = window_origin(x.display(), w);
  const int rx = rows["x"], ry = rows["y"], top = rows["top"];
  xdotool(x.display(), {"mousemove", std::to_string(wx + rx), std::to_string(wy + ry)});
  xdotool(x.display(), {"click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_TRUE(p.wait_for("SAY current 1")) << p.output();

  if (look == "classic") {
    // Pieces of pledit without inactive variants, each skin pixel as 2 by 2: the left side
    // at (0, 20), the bottom-left piece at (0, H - 38) and the bottom tile of a 550-wide
    // window's right piece at (W - 150, H - 38); the window is 550 by 348, so W 275, H 174.
    Surface s(shot);
    Surface pledit(built_in_skin() / "pledit.png");
    ASSERT_TRUE(s.ok() && pledit.ok());
    auto same = [&](int px, int py, int pw, int ph, int left, int topy) {
      int wrong = 0;
      for (int y = 0; y < ph; y += 3)
        for (int x2 = 0; x2 < pw; x2 += 3)
          for (int k = 0; k < 4; ++k)
            if (s.rgb(2 * (left + x2) + k % 2, 2 * (topy + y) + k / 2) != pledit.rgb(px + x2, py + y) && wrong++ < 3)
              ADD_FAILURE() << "piece at " << left << "," << topy << ": pixel " << x2 << "," << y;
      return wrong == 0;
    };
    EXPECT_TRUE(same(0, 42, 12, 29, 0, 20));      // left side
    EXPECT_TRUE(same(31, 42, 20, 29, 255, 49));   // right side, second row
    EXPECT_TRUE(same(0, 72, 125, 38, 0, 136));    // bottom left
    EXPECT_TRUE(same(126, 72, 7, 10, 125, 136));  // bottom right, its corner above the readout
    // The running time "0:00/0:03" starts at (W - 150 + 8, H - 38 + 11) with the skin font's
    // "0" (its cell at 0, 6 in "text"): every opaque pixel of the glyph is there, doubled.
    Surface text(built_in_skin() / "text.png");
    ASSERT_TRUE(text.ok());
    int lit = 0;
    for (int y = 0; y < 6; ++y)
      for (int x2 = 0; x2 < 5; ++x2) {
        const uint32_t want = text.rgb(x2, 6 + y);
        if (cairo_image_surface_get_format(text.s) == CAIRO_FORMAT_ARGB32 &&
            (reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(text.s) +
                                               static_cast<size_t>(6 + y) * cairo_image_surface_get_stride(text.s))[x2] >> 24) != 0xff)
          continue;
        ++lit;
        EXPECT_EQ(s.rgb(2 * (133 + x2), 2 * (147 + y)), want) << "readout pixel " << x2 << "," << y;
      }
    EXPECT_GT(lit, 0);
  }

  // Two files dragged in from another program, dropped just below the top of the second
  // row: gap 1.
  Process source({drag_source_path(), "100", "700", files[3], files[4]}, {{"DISPLAY", x.display()}});
  ASSERT_TRUE(source.wait_for("READY")) << source.output();
  unsigned long src = find_window(x.display(), "Drag Source");
  auto [sx, sy] = window_origin(x.display(), src);
  xdotool(x.display(), {"mousemove", std::to_string(sx + 60), std::to_string(sy + 60)});
  xdotool(x.display(), {"mousedown", "1"});
  for (int step = 1; step <= 10; ++step)
    xdotool(x.display(), {"mousemove", std::to_string(sx + 60 + step * 8), std::to_string(sy + 60 - step * 8)});
  const json at = {{"x", rx}, {"y", top + 3}};
  bool there = false;
  // A drag source drops at the last position it sent: release once the page has heard it.
  for (int i = 0; i < 600 && !there; ++i) {
    xdotool(x.display(), {"mousemove", std::to_string(wx + rx), std::to_string(wy + top + 3)});
    there = heard(p, "SAY drop ", at);
    if (!there) std::this_thread::sleep_for(50ms);  // polling the page; not a timing assumption
  }
  ASSERT_TRUE(there) << p.output();
  xdotool(x.display(), {"mouseup", "1"});
  EXPECT_TRUE(source.wait_for("DRAG END")) << source.output();
  ASSERT_TRUE(p.wait_line([](const std::string& l) { return l.rfind("EVAL playlist ", 0) == 0; })) << p.output();
  EXPECT_NE(p.output().find(R"(EVAL playlist ["1. one","2. four","3. five","4. two","5. three"])"), std::string::npos)
      << p.output();
}

}  // namespace

TEST(PlaylistView, ClassicWindowShowsPlaysAndTakesDrops) { playlist_window("classic"); }

TEST(PlaylistView, OriginalWindowShowsPlaysAndTakesDrops) { playlist_window("original"); }
