// The real program's start-up on the shell under a private X server: a page subscribes to
// the audio frames with the front end's reader and follows the "engine" event.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

TEST(PcmPage, FramesReachASubscribedPageAndEngineEventsFollowChanges) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  fs::create_directories(dir / "pages/lib");
  fs::copy_file(fs::path(VANTU_SOURCE_DIR) / "web/src/lib/bridge.js", dir / "pages/lib/bridge.js");
  fs::copy_file(fs::path(VANTU_SOURCE_DIR) / "web/src/pcm.js", dir / "pages/pcm.js");
  write_file(dir / "pages/index.html", R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body>
<script type="module">
import { invoke, listen } from './lib/bridge.js';
import { subscribePcm, nowMs } from './pcm.js';
const say = (t) => invoke('probe_say', { text: t });
// The first "engine" event went out before this page loaded; a change sends the next.
listen('engine', (s) => {
  if (s.volume === 0.5) say('engine volume 0.5');
});
const now = await invoke('snapshot');
say('snapshot ' + now.status + ' ' + now.volume);
await invoke('set_volume', { volume: 0.5 });
let frames = 0;
await subscribePcm((f) => {
  frames++;
  if (frames === 1) {
    const skew = Math.abs(f.sentAt - nowMs());
    say(`frame ${f.left.length} ${f.right.length} ${f.mono[0]} ${f.heardAt >= f.sentAt - 60000} ${skew < 60000}`);
  }
  if (frames === 20) say('twenty frames');
});
say('subscribed');
</script></body></html>
)HTML");
  Process p({probe_path()}, home_env(x.display(), dir.path(), {
                                          {"PULSE_SERVER", "unix:" + (dir / "no-sound-server").string()},
                                          {"PROBE_PAGES", (dir / "pages").string()}}));
  ASSERT_TRUE(p.wait_for("SAY subscribed")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY frame 1024 1024 128 true true")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY twenty frames")) << p.output();
  // No sound server: the engine reports the failed output; the events follow changes.
  EXPECT_TRUE(p.wait_for("SAY snapshot error 0.7")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY engine volume 0.5")) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

}  // namespace
