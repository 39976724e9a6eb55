// The library window's page in the real program under a private X server: a folder of
// generated songs added through the command fills the song table, a real double click on a
// row plays it, and the cover of the song with an embedded picture loads through "art".
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "support/gui.h"
#include "support/pulse.h"
#include "support/support.h"
#include "tags/fixtures.h"

using namespace testsupport;
namespace fs = std::filesystem;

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
const until = async (fn, ms = 90000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) return null;
    await new Promise((r) => setTimeout(r, 100));
  }
};
)JS";

// Writes the text as a single-quoted script literal. Quotes and backslashes get a backslash in
// front, so it's turns into 'it\'s'. Line breaks are passed through as they are, so the text must
// not contain one.
std::string js_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

TEST(LibraryWindow, ScannedSongsShowPlayOnDoubleClickAndShowTheirCover) {
  if (!have_program("ffmpeg") || !have_program("xdotool")) GTEST_SKIP() << "ffmpeg or xdotool missing";
  gui_environment();
  // The display, the folder and the sound server are created before the program and so are
  // destroyed after it; the program never loses them while it is running.
  Xvfb x;
  TempDir dir;
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();

  const fs::path music = dir / "Music";
  fs::create_directories(music);
  const fs::path cover = dir / "cover.png";
  // The size is checked at the very end: a loaded width of 64 shows that this picture arrived and
  // not some placeholder.
  tagfix::make_image(cover, 64, 64, "0x3366cc");
  const fs::path pictured = music / "pictured.mp3";
  // The first map takes the sound and the second takes the picture, which is the added input. The
  // picture is copied without encoding it again, and attached_pic marks it as a cover instead of a
  // video track.
  tagfix::make_audio(pictured, {"-i", cover.string(), "-map", "0:a", "-map", "1", "-c:v", "copy", "-disposition:v",
                                "attached_pic", "-c:a", "libmp3lame", "-b:a", "32k", "-metadata", "title=Pictured",
                                "-metadata", "artist=A Band", "-metadata", "album=Blue Record"});
  tagfix::make_audio(music / "second.flac", {"-metadata", "title=Second", "-metadata", "artist=B Band"});
  tagfix::make_audio(music / "third.ogg", {"-c:a", "libvorbis", "-metadata", "title=Third", "-metadata", "artist=C Band"});

  // Each call is awaited, so the folder is handed over before the window opens. The scan may still
  // be running by then, which is why the other script waits for its rows.
  const std::string main_script = std::string(CALL) + "await call('library_add', { folders: [" +
                                  js_text(music.string()) +
                                  "] });\nawait call('open_library');\nreturn 'opened';";
  // Runs in the library window and works in turns with the test. It reports the rows and a point
  // inside the wanted one, then polls the player until the test's real click has started the song,
  // and looks for the cover last. Each wait gives up after a time and reports that, so a failure
  // shows in the output.
  const std::string library_script = std::string(CALL) + R"JS(
const titles = await until(() => {
  const t = [...document.querySelectorAll('.row')].map((r) => r.querySelector('.td').textContent);
  return t.length >= 3 ? t : null;
});
await say('ROWS ' + JSON.stringify(titles));
if (!titles) return 'no rows';
const row = [...document.querySelectorAll('.row')].find((r) => r.textContent.includes('Pictured'));
const rect = row.getBoundingClientRect();
await say(`ROW ${Math.round(rect.left + 12)} ${Math.round(rect.top + rect.height / 2)}`);
const playing = await until(async () => {
  const s = await call('snapshot');
  return s.path && s.path.endsWith('pictured.mp3') ? s.path : null;
});
await say('PLAYING ' + playing);
const img = await until(() => {
  const i = document.querySelector('img.cover');
  return i && i.complete && i.naturalWidth > 0 ? i : null;
}, 30000);
await say(img ? `COVER ${img.naturalWidth} ${img.getAttribute('src').slice(0, 16)} ${img.alt}` : 'NO COVER');
return 'done';
)JS";

  // Each window gets a script of its own through the environment, and the volume of 0 keeps the
  // run silent.
  Process p({probe_path()}, home_env(x.display(), dir.path(), {
                                          {"PULSE_SERVER", pulse.address()},
                                          {"VANTU_TEST_VOLUME", "0"},
                                          {"PROBE_EVAL", main_script},
                                          {"PROBE_EVAL_library", library_script}}));
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  // The titles have to arrive in this order. They were chosen so that sorting by title and sorting
  // by artist give the same result.
  ASSERT_TRUE(p.wait_for("SAY ROWS [\"Pictured\",\"Second\",\"Third\"]")) << p.output();

  std::string where;
  ASSERT_TRUE(p.wait_line([&](const std::string& l) {
    // The space at the end of the prefix keeps "SAY ROWS" from matching. The prefix is 8
    // characters long, so "SAY ROW 20 140" leaves "20 140".
    if (l.rfind("SAY ROW ", 0) != 0) return false;
    where = l.substr(8);
    return true;
  })) << p.output();
  std::smatch m;
  // Only two plain whole numbers are accepted, so a row outside the window with a negative
  // position fails here and not as a stray click.
  ASSERT_TRUE(std::regex_match(where, m, std::regex(R"((\d+) (\d+))"))) << where;
  unsigned long w = find_window(x.display(), "Vantu Radio Library");
  ASSERT_NE(w, 0u) << p.output();
  // The position is relative to the window, like the one the page measured. The two clicks are 80
  // ms apart, close enough to count as one double click.
  RunResult click = run({"env", "DISPLAY=" + x.display(), "xdotool", "mousemove", "--window", std::to_string(w),
                         m[1].str(), m[2].str(), "click", "--repeat", "2", "--delay", "80", "1"});
  ASSERT_EQ(click.status, 0) << click.output;

  EXPECT_TRUE(p.wait_for("SAY PLAYING " + pictured.string())) << p.output();
  EXPECT_TRUE(p.wait_for("SAY COVER 64 art://localhost/ Cover of Blue Record")) << p.output();
  EXPECT_TRUE(p.wait_for("EVAL library \"done\"")) << p.output();
  // An exit status of 0 means that the program handles the signal and closes in order; by default
  // the signal would simply end it.
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}
