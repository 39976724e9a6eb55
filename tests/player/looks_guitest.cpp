// What the players draw, read by pixel from snapshots of the real window: the classic
// player at twice the skin's pixels with the built-in skin, after "skin_use" of a skin made
// here and after a restart with another one; the own look's panel and its accent colour
// under another theme.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "player/rig.h"
#include "skins/fixtures.h"
#include "support/pulse.h"

using namespace player_rig;

namespace {

// The colour of pixel (x, y) of a skin bitmap ("main", "cbuttons", "playpaus", "volume"),
// or none where the bitmap is not opaque.
using Bitmaps = std::function<std::optional<uint32_t>(const std::string& part, int x, int y)>;

Bitmaps built_in() {
  auto cache = std::make_shared<std::map<std::string, std::shared_ptr<Surface>>>();
  return [cache](const std::string& part, int x, int y) -> std::optional<uint32_t> {
    auto& s = (*cache)[part];
    if (!s) s = std::make_shared<Surface>(built_in_skin() / (part + ".png"));
    if (!s->ok() || x >= s->width() || y >= s->height() || !s->opaque(x, y)) return std::nullopt;
    return s->rgb(x, y);
  };
}

// A skin made here: every bitmap a 256-colour pattern of its own, so that a pixel taken from
// the wrong place, the wrong bitmap or the wrong skin shows.
struct MadeSkin {
  int seed;
  static int code(const std::string& part) {
    return part == "main" ? 1 : part == "cbuttons" ? 2 : part == "playpaus" ? 3 : 4;
  }
  static uint8_t index(int x, int y) { return static_cast<uint8_t>((x + 5 * y) & 255); }
  skin_fixtures::Rgb colour(const std::string& part, uint8_t i) const {
    return {i, static_cast<uint8_t>((i * 37 + seed) & 255), static_cast<uint8_t>(code(part) * 50 + seed)};
  }
  std::string bmp(const std::string& part, int w, int h) const {
    std::vector<uint8_t> index(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) index[static_cast<size_t>(y) * w + x] = MadeSkin::index(x, y);
    std::vector<skin_fixtures::Rgb> palette;
    for (int i = 0; i < 256; ++i) palette.push_back(colour(part, static_cast<uint8_t>(i)));
    return skin_fixtures::bmp(skin_fixtures::Layout::Rgb24, w, h, index, palette);
  }
  std::string archive() const {
    return skin_fixtures::make_zip({{"MAIN.BMP", bmp("main", 275, 116)},
                                    {"CBUTTONS.BMP", bmp("cbuttons", 136, 36)},
                                    {"PLAYPAUS.BMP", bmp("playpaus", 42, 9)},
                                    {"VOLUME.BMP", bmp("volume", 68, 433)}});
  }
  Bitmaps bitmaps() const {
    return [*this](const std::string& part, int x, int y) -> std::optional<uint32_t> {
      auto c = colour(part, index(x, y));
      return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    };
  }
};

// Every pixel of sprite [sx, sy, w, h] of `part` drawn at window position (left, top) is
// that bitmap pixel as a 2 by 2 block; `skip(x, y)` leaves out covered pixels.
int wrong_pixels(const Surface& shot, const Bitmaps& skin, const std::string& what, const std::string& part, int sx,
                 int sy, int w, int h, int left, int top, const std::function<bool(int, int)>& skip = nullptr) {
  int wrong = 0, compared = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (skip && skip(left + x, top + y)) continue;
      auto want = skin(part, sx + x, sy + y);
      if (!want) continue;
      ++compared;
      for (int k = 0; k < 4; ++k) {
        uint32_t got = shot.rgb(2 * (left + x) + k % 2, 2 * (top + y) + k / 2);
        if (got != *want && wrong++ < 3)
          ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << hex(got) << " not " << hex(*want);
      }
    }
  if (compared == 0) ADD_FAILURE() << what << ": nothing to compare";
  return wrong;
}

// The classic player, stopped, at `volume`: background, play button, stopped lamp and the
// volume slider's frame and thumb are the skin's pixels at their places.
void expect_classic_player(const fs::path& png, const Bitmaps& skin, double volume, const std::string& which) {
  SCOPED_TRACE(which);
  Surface shot(png);
  ASSERT_TRUE(shot.ok()) << png;
  ASSERT_EQ(shot.width(), 550);
  ASSERT_EQ(shot.height(), 232);
  // Background where nothing else is drawn: left of the clutter bar, under the title bar,
  // under the buttons.
  EXPECT_EQ(wrong_pixels(shot, skin, "background left", "main", 0, 15, 10, 70, 0, 15), 0);
  EXPECT_EQ(wrong_pixels(shot, skin, "background top", "main", 20, 15, 250, 10, 20, 15), 0);
  EXPECT_EQ(wrong_pixels(shot, skin, "background bottom", "main", 0, 106, 275, 10, 0, 106), 0);
  EXPECT_EQ(wrong_pixels(shot, skin, "play", "cbuttons", 23, 0, 23, 18, 39, 88), 0);
  EXPECT_EQ(wrong_pixels(shot, skin, "stopped", "playpaus", 18, 0, 9, 9, 26, 28), 0);
  // The third column of the working lamp lies under the status lamp.
  EXPECT_EQ(wrong_pixels(shot, skin, "not working", "playpaus", 36, 0, 2, 9, 24, 28), 0);
  const int frame = static_cast<int>(std::lround(volume * 27));
  const int thumb = 107 + static_cast<int>(std::lround(volume * 54));
  auto under_thumb = [&](int x, int y) { return x >= thumb && x < thumb + 14 && y >= 58 && y < 69; };
  EXPECT_EQ(wrong_pixels(shot, skin, "volume frame", "volume", 0, 15 * frame, 68, 13, 107, 57, under_thumb), 0);
  EXPECT_EQ(wrong_pixels(shot, skin, "volume thumb", "volume", 15, 422, 14, 11, thumb, 58), 0);
}

// Takes a snapshot of the main window once every bitmap of the current skin version has
// loaded, says "SHOT <name> {volume}", then waits for the test (probe_hold).
const std::string SHOOT = R"JS(
const shoot = async (name, path) => {
  const { version } = await call('skin_state');
  const parts = () => [...document.querySelectorAll('.classic .part')].map((e) => e.style.backgroundImage).filter((u) => u);
  await until(() => parts().length > 0 && parts().every((u) => u.includes('?v=' + version + '"')), 'version ' + version);
  for (const u of new Set(parts())) {
    const img = new Image();
    img.src = u.slice(5, -2);
    await img.decode();
  }
  await frames();
  const s = await call('snapshot');
  await call('probe_snapshot', { label: 'main', path });
  await say(name + ' ' + JSON.stringify({ volume: s.volume, status: s.status, version }));
  await call('probe_hold');
};
await until(() => document.querySelector('.classic'), 'the player');
)JS";

json shot_facts(Process& p, const std::string& name) {
  if (!p.wait_for("SNAPSHOT main ok")) return nullptr;
  return p.line_json("SAY " + name + " ");
}

}  // namespace

TEST(PlayerLooks, ClassicPlayerIsTheSkinInUseAtTwiceItsPixels) {
  gui_environment();
  PulseServer pulse;  // an output to stop on, so the lamp is the stopped one
  pulse.use();
  Xvfb x;
  TempDir dir;
  write_file(settings_file(dir), R"({"look":"classic"})");
  const MadeSkin a{11}, b{97};
  write_file(dir / "Made A.wsz", a.archive());
  write_file(dir / "Made B.wsz", b.archive());
  ProbeHold hold(dir / "hold");
  auto env = home_env(x.display(), dir.path());
  env["PROBE_HOLD_FIFO"] = hold.path.string();
  const std::string shots = (dir / "shot-").string();

  // The built-in skin; then A and B installed, and A chosen again with "skin_use".
  env["PROBE_EVAL"] = page_helpers() + SHOOT + "await shoot('builtin', '" + shots + R"JS(builtin.png');
const named = [await call('skin_add', { path: ')JS" + (dir / "Made A.wsz").string() + R"JS(' })];
const { version } = await call('skin_state');
named.push(await call('skin_add', { path: ')JS" + (dir / "Made B.wsz").string() + R"JS(' }));
await call('skin_use', { name: named[0] });
await shoot('a', ')JS" + shots + R"JS(a.png');
return [...named, version];
)JS";
  {
    Process p({probe_path()}, env);
    json facts = shot_facts(p, "builtin");
    ASSERT_TRUE(facts.is_object()) << p.output();
    ASSERT_EQ(facts["status"], "stopped");
    expect_classic_player(shots + "builtin.png", built_in(), facts["volume"], "built-in skin");
    hold.release();
    facts = shot_facts(p, "a");
    ASSERT_TRUE(facts.is_object()) << p.output();
    expect_classic_player(shots + "a.png", a.bitmaps(), facts["volume"], "after skin_use");
    hold.release();
    // A's bitmaps came first at version 1, when it was added.
    ASSERT_TRUE(p.wait_for(R"(EVAL ["Made A","Made B",1])")) << p.output();
    send_delete_window(x.display(), find_window(x.display(), "Vantu Radio"));
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
  }

  // Restarted with B: its bitmaps come at the same version, so at the same addresses, as
  // A's did in the first run.
  json settings = json::parse(read_file(settings_file(dir)));
  ASSERT_EQ(settings["skin"], "Made A");
  settings["skin"] = "Made B";
  write_file(settings_file(dir), settings.dump());
  env["PROBE_EVAL"] = page_helpers() + SHOOT + "await shoot('b', '" + shots + "b.png');\nreturn 'done';";
  Process p({probe_path()}, env);
  json facts = shot_facts(p, "b");
  ASSERT_TRUE(facts.is_object()) << p.output();
  EXPECT_EQ(facts["version"], 1);  // the addresses A's bitmaps had in the first run
  expect_classic_player(shots + "b.png", b.bitmaps(), facts["volume"], "after a restart with another skin");
  hold.release();
  EXPECT_TRUE(p.wait_for("EVAL \"done\"")) << p.output();
}

TEST(PlayerLooks, OwnLookFillsItsPanelAndTakesTheThemesAccent) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_file(settings_file(dir), R"({"look":"original"})");
  std::string chunk;
  for (const auto& e : fs::directory_iterator(fs::path(VANTU_BINARY_DIR) / "web-dist/assets"))
    if (std::regex_match(e.path().filename().string(), std::regex("themes-[A-Za-z0-9_-]+\\.js"))) chunk = e.path().filename();
  ASSERT_FALSE(chunk.empty());
  ProbeHold hold(dir / "hold");
  auto env = home_env(x.display(), dir.path());
  env["PROBE_HOLD_FIFO"] = hold.path.string();
  const std::string shots = (dir / "shot-").string();
  env["PROBE_EVAL"] = page_helpers() + R"JS(
const time = await until(() => document.querySelector('.player .time'), 'the player');
await until(() => document.body.hasAttribute('data-theme'), 'the theme');
await frames();
const r = time.getBoundingClientRect();
await call('probe_snapshot', { label: 'main', path: ')JS" + shots + R"JS(default.png' });
await say('time ' + JSON.stringify({ x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height), colour: getComputedStyle(time).color }));
await call('probe_hold');
const { setTheme } = await import('/assets/)JS" + chunk + R"JS(');
setTheme('amber');
await until(() => getComputedStyle(time).color !== 'rgb(87, 229, 68)', 'the amber accent');
await frames();
await call('probe_snapshot', { label: 'main', path: ')JS" + shots + R"JS(amber.png' });
await say('amber ' + JSON.stringify(getComputedStyle(time).color));
return 'done';
)JS";
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("SNAPSHOT main ok")) << p.output();
  json time = p.line_json("SAY time ");
  ASSERT_TRUE(time.is_object()) << p.output();
  EXPECT_EQ(time["colour"], "rgb(87, 229, 68)");
  std::vector<std::pair<int, int>> accent;
  {
    Surface shot(shots + "default.png");
    ASSERT_TRUE(shot.ok());
    ASSERT_EQ(shot.width(), 550);
    ASSERT_EQ(shot.height(), 232);
    // The panel's border lies on the window's edge all round.
    for (auto [px, py] : std::vector<std::pair<int, int>>{{0, 0}, {549, 0}, {0, 231}, {549, 231}, {275, 231}, {549, 116}})
      EXPECT_EQ(hex(shot.rgb(px, py)), "2a2a2a") << px << "," << py;
    for (int y = time["y"]; y < time["y"].get<int>() + time["h"].get<int>(); ++y)
      for (int x2 = time["x"]; x2 < time["x"].get<int>() + time["w"].get<int>(); ++x2)
        if (shot.rgb(x2, y) == 0x57e544) accent.emplace_back(x2, y);
    EXPECT_GT(accent.size(), 30u);
  }
  hold.release();
  ASSERT_TRUE(p.wait_for("SNAPSHOT main ok")) << p.output();
  json amber = p.line_json("SAY amber ");
  ASSERT_TRUE(amber.is_string()) << p.output();
  int r = 0, g = 0, bl = 0;
  ASSERT_EQ(std::sscanf(amber.get<std::string>().c_str(), "rgb(%d, %d, %d)", &r, &g, &bl), 3) << amber;
  const uint32_t want = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(bl);
  Surface shot(shots + "amber.png");
  ASSERT_TRUE(shot.ok());
  size_t same = 0;
  for (auto [px, py] : accent) same += shot.rgb(px, py) == want;
  EXPECT_EQ(same, accent.size()) << "amber " << hex(want);
  int green = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x2 = 0; x2 < shot.width(); ++x2) green += shot.rgb(x2, y) == 0x57e544;
  EXPECT_EQ(green, 0);
  EXPECT_TRUE(p.wait_for("EVAL \"done\"")) << p.output();
}

// While a file plays, the bit rate and sample rate are drawn in the skin font inside their
// boxes, each character's cell of "text" doubled with its top at y = 43 (not on a text
// baseline below the boxes).
TEST(PlayerLooks, ClassicBitRateAndSampleRateSitInTheirBoxes) {
  gui_environment();
  PulseServer pulse;
  pulse.use();
  Xvfb x;
  TempDir dir;
  write_file(settings_file(dir), R"({"look":"classic"})");
  const fs::path song = dir / "music/quiet.wav";
  write_silent_wav(song, 60);
  const fs::path shot = dir / "playing.png";
  auto env = home_env(x.display(), dir.path());
  env["PROBE_EVAL"] = page_helpers() + R"JS(
await until(() => document.querySelector('.classic'), 'the player');
await call('play_files', { paths: [)JS" + json(song.string()).dump() + R"JS(] });
const s = await until(async () => { const s = await call('snapshot'); return s.status === 'playing' && s.kbps && s.khz && s; }, 'playing');
// The view draws from its own copy of the snapshot, which the next "engine" event brings.
const cells = () => [...document.querySelectorAll('.classic .text .cell')];
await until(() => cells().filter((c) => c.style.backgroundPosition !== '-150px 0px').length === 4, 'the rates drawn');
const img = new Image();
img.src = getComputedStyle(cells()[0]).backgroundImage.slice(5, -2);
await img.decode();
await frames();
await call('probe_snapshot', { label: 'main', path: )JS" + json(shot.string()).dump() + R"JS( });
return [s.kbps, s.khz];
)JS";
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("SNAPSHOT main ok")) << p.output();
  json rates = p.line_json("EVAL ");
  ASSERT_TRUE(rates.is_array()) << p.output();
  EXPECT_EQ(rates, json({128, 8}));  // 16-bit mono at 8,000 Hz

  Surface s(shot);
  Surface text(built_in_skin() / "text.png");
  ASSERT_TRUE(s.ok() && text.ok());
  // "128" at 111, 43 and " 8" at 156, 43: digits in row 1 of the font, the space at column 30
  // of row 0.
  auto expect_text = [&](const std::string& shown, int left) {
    int lit = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const int cx = shown[i] == ' ' ? 150 : 5 * (shown[i] - '0'), cy = shown[i] == ' ' ? 0 : 6;
      for (int y = 0; y < 6; ++y)
        for (int x2 = 0; x2 < 5; ++x2) {
          if (!text.opaque(cx + x2, cy + y)) continue;
          ++lit;
          const int px = 2 * (left + 5 * static_cast<int>(i) + x2), py = 2 * (43 + y);
          EXPECT_EQ(hex(s.rgb(px, py)), hex(text.rgb(cx + x2, cy + y))) << "'" << shown << "' pixel " << i << ":" << x2 << "," << y;
        }
    }
    EXPECT_GT(lit, 0);
  };
  expect_text("128", 111);
  expect_text(" 8", 156);
}
