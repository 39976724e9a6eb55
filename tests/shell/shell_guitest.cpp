// The shell under a private X server, driven by a test page through the real bridge module.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A test page: the real bridge module, a `say` helper and the test's own module code.
void write_page(const TempDir& dir, const std::string& code) {
  fs::create_directories(dir / "pages");
  fs::copy_file(fs::path(VANTU_SOURCE_DIR) / "web/src/lib/bridge.js", dir / "pages/bridge.js",
                fs::copy_options::overwrite_existing);
  write_file(dir / "pages/index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head><body>\n"
             "<script type=\"module\">\n"
             "import { invoke, listen, insideShell, Channel } from './bridge.js';\n"
             "const label = location.hash.slice(1) || 'main';\n"
             "const say = (t) => invoke('probe_say', { text: `${label} ${t}` });\n" +
                 code + "\n</script></body></html>\n");
}

// With `pages` false PROBE_PAGES stays unset and the probe loads the embedded front end. The
// folder also serves as the program's home: launches that share `dir` share their data, and
// another TempDir gives a separate set.
std::map<std::string, std::string> env_for(const Xvfb& x, const TempDir& dir, bool pages = true) {
  auto env = home_env(x.display(), dir.path());
  if (pages) env["PROBE_PAGES"] = (dir / "pages").string();
  return env;
}

}  // namespace

// The same page runs in both windows. Main does its checks and opens eq as its last act; eq then
// emits the event. Main's listener is registered in the page's first line, long before that.
TEST(Shell, CommandsEventsChannelsAndFrames) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  // In the payload `<\/script>` keeps the HTML parser from ending the script there, while the
  // string itself holds `</script>`; `${x}` stands in double quotes and is not expanded. The
  // channel check reads the first byte of each frame, and 200 still fits in a byte. It asks for
  // rising values and the arrival of 200, not for all frames, so skipped ones do not fail it.
  write_page(dir, R"JS(
listen('probe-event', (p) => say('event ' + JSON.stringify(p)));
await say('inside ' + insideShell());
await say('direct ' + typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantu));
say('echo ' + JSON.stringify(await invoke('probe_slow_echo', { value: { a: [1, 'é'], b: null } })));
try { await invoke('Nope'); } catch (e) { say('error ' + typeof e + ' ' + e); }
try { await invoke('probe_say', {}); } catch (e) { say('error ' + typeof e + ' ' + e); }
const latest = await invoke('pcm_latest');
say('binary ' + (latest instanceof ArrayBuffer));
if (label === 'main') {
  const skin = await fetch('skin://localhost/pledit.txt');
  // Resolving at all (rather than a CORS failure) shows the cross-origin grant; the text is
  // the built-in skin's, which the build puts beside the program.
  say(`skin ${skin.status} ${skin.headers.get('content-type')}`);
  window.addEventListener('message', (e) => say('iframe ' + JSON.stringify(e.data)));
  const f = document.createElement('iframe');
  f.src = 'vis://localhost/frame.html';
  document.body.append(f);
  let last = 0, count = 0;
  const ch = new Channel((buf) => {
    const v = new Uint8Array(buf)[0];
    count++;
    if (v <= last) say('frames out of order');
    last = v;
    if (v === 200) say('frames newest arrived');
  });
  await invoke('probe_frames', { channel: ch, count: 200 });
  await invoke('probe_open', { label: 'eq' });
} else {
  await invoke('probe_emit', { event: 'probe-event', payload: { title: "<\/script><b>'\"${x}" } });
}
)JS");
  // The frame has another origin than the page and tries both ways to the bridge: the message
  // handler directly, and a call event on the parent's document. Touching the parent's document
  // throws across origins, which gives 'blocked'. Its findings go out through postMessage, which
  // is allowed across origins.
  write_file(dir / "pages/vis/frame.html", R"HTML(<!doctype html><script>
const r = { handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantu) };
try {
  parent.document.dispatchEvent(new CustomEvent('vantu-bridge:call',
    { detail: JSON.stringify({ id: 999, name: 'probe_say', args: { text: 'FROM IFRAME' } }) }));
  r.parent = 'reached';
} catch (e) { r.parent = 'blocked'; }
parent.postMessage(r, '*');
</script>)HTML");

  Process p({probe_path()}, env_for(x, dir));
  ASSERT_TRUE(p.wait_for("SAY main inside true")) << p.output();
  // The page sees no raw message handler of that name, so its calls have to go through the bridge
  // module.
  EXPECT_TRUE(p.wait_for("SAY main direct undefined")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main echo {\"a\":[1,\"é\"],\"b\":null}")) << p.output();
  // A failed command rejects with a plain string, not an Error object; the page reports the type
  // along with the text.
  EXPECT_TRUE(p.wait_for("SAY main error string Command Nope not found")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main error string invalid args `text` for command `probe_say`: command probe_say "
                         "missing required key text"))
      << p.output();
  EXPECT_TRUE(p.wait_for("SAY main binary true")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main skin 200 text/plain; charset=utf-8")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main iframe {\"handler\":\"undefined\",\"parent\":\"blocked\"}")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main frames newest arrived")) << p.output();
  // The event sent from the second window reaches both, its payload intact.
  const std::string payload = "{\"title\":\"</script><b>'\\\"${x}\"}";
  EXPECT_TRUE(p.wait_for("SAY eq inside true")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main event " + payload)) << p.output();
  EXPECT_TRUE(p.wait_for("SAY eq event " + payload)) << p.output();
  // Read only after the frame has reported and the newest frame has arrived. Both things that must
  // not appear would have happened before those lines.
  std::string out = p.output();
  EXPECT_EQ(out.find("FROM IFRAME"), std::string::npos);
  EXPECT_EQ(out.find("frames out of order"), std::string::npos);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// Two runs share one home folder. The first finds nothing and stores a value; the second finds it
// and opens eq, which reads it too.
TEST(Shell, LocalStorageSurvivesARestart) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, R"JS(
const before = localStorage.getItem('kept');
if (label === 'main') localStorage.setItem('kept', 'yes');
await say('kept ' + before);
if (label === 'main' && before) invoke('probe_open', { label: 'eq' });
)JS");
  {
    // The block ends this process before the next one starts. While it ran, a second launch on the
    // same data would only hand over to it and exit.
    Process first({probe_path()}, env_for(x, dir));
    // The page stores the value before it speaks, so this line also means that setItem has run.
    ASSERT_TRUE(first.wait_for("SAY main kept null")) << first.output();
    unsigned long w = find_window(x.display(), "Vantu Radio");
    ASSERT_NE(w, 0u);
    // Asks the window to close instead of killing the process, so that the program can end in
    // order and keep what was stored.
    send_delete_window(x.display(), w);
    ASSERT_EQ(first.wait_exit(), 0) << first.output();
    EXPECT_NE(first.output().find("EXIT REQUESTED"), std::string::npos);
  }
  Process second({probe_path()}, env_for(x, dir));
  EXPECT_TRUE(second.wait_for("SAY main kept yes")) << second.output();
  EXPECT_TRUE(second.wait_for("SAY eq kept yes")) << second.output();  // the other windows share it
}

// `pending_link` hands a link out once: the handler's first call returns the link it was told of
// and the second returns null. A link on the first launch is picked up by that same command, and
// one from a later launch is announced by the event.
TEST(Shell, LinksFromOtherLaunchesReachTheRunningInstance) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, R"JS(
listen('open-link', async (p) => {
  await say('open-link ' + p);
  await say('then ' + await invoke('pending_link'));
  say('again ' + await invoke('pending_link'));
});
say('pending ' + await invoke('pending_link'));
)JS");
  Process first({probe_path(), "vantu-radio://station/s/abc%73?x=1"}, env_for(x, dir));
  // The link comes through untouched: `%73` is not decoded and the query stays.
  ASSERT_TRUE(first.wait_for("SAY main pending vantu-radio://station/s/abc%73?x=1")) << first.output();

  // Three links on one launch: the one with the capital S is passed over, the next one is
  // delivered and the last is dropped.
  Process second({probe_path(), "vantu-radio://x/S/no", "vantu-radio://x/s/second", "vantu-radio://x/s/third"},
                 env_for(x, dir));
  // Exit status 0 means that this launch handed its link over and ended instead of opening a
  // window.
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(first.wait_for("SAY main open-link vantu-radio://x/s/second")) << first.output();
  EXPECT_TRUE(first.wait_for("SAY main then vantu-radio://x/s/second")) << first.output();

  EXPECT_TRUE(first.wait_for("SAY main again null")) << first.output();

  Process plain({probe_path()}, env_for(x, dir));
  EXPECT_EQ(plain.wait_exit(), 0) << plain.output();
  // Checked after yet another launch has come and gone, which gives a stray third link time to
  // show up.
  EXPECT_EQ(first.output().find("third"), std::string::npos);
  // Still one main window: the plain launch only brought it forward.
  EXPECT_NE(find_window(x.display(), "Vantu Radio"), 0u);
}

// Loads the front end built into the program and fetches its scripts and icon again from inside
// the page. The content types matter: a browser refuses a module script that is not served as
// JavaScript.
TEST(Shell, TheEmbeddedFrontEndLoads) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  auto env = env_for(x, dir, false);
  // Runs as the body of an async function in the page; the probe prints what it returns as JSON
  // after "EVAL ".
  env["PROBE_EVAL"] = R"JS(
const out = [document.title];
for (const s of document.querySelectorAll('script[type=module]')) {
  const r = await fetch(s.src);
  out.push(r.status + ' ' + r.headers.get('content-type'));
}
const icon = await fetch('/vantu-icon.svg');
out.push(icon.status + ' ' + icon.headers.get('content-type'));
return out;
)JS";
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_line([](const std::string& l) { return l.rfind("EVAL ", 0) == 0; })) << p.output();
  std::string out = p.output();
  // The number of module scripts is left open: this checks the title and the first script, and the
  // next line the icon, which must be the last entry because of the closing bracket.
  EXPECT_NE(out.find("EVAL [\"Vantu Radio\",\"200 text/javascript\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"200 image/svg+xml\"]"), std::string::npos) << out;
}

// Three labels run the same page: main, eq, and 'stranger', which has no grants. Main is also
// refused maximize, so a grant covers single operations and not all of them.
TEST(Shell, OperationsFollowTheWindowGrants) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  // `tryIt` turns a refusal into text, so the script goes on after it. In eq `probe_hold` is
  // deliberately not awaited: its answer is still due when the window closes itself.
  write_page(dir, R"JS(
const tryIt = async (name, args) => {
  try { return 'ok ' + JSON.stringify(await invoke(name, args)); } catch (e) { return 'refused ' + e; }
};
await say('version ' + await tryIt('plugin:app|version'));
await say('maximize ' + await tryIt('plugin:window|maximize'));
await say('own ' + await tryIt('pending_link'));
if (label !== 'stranger') {
  await tryIt('plugin:window|set_always_on_top', { value: true });
  await say('above ' + await tryIt('plugin:window|is_always_on_top'));
}
if (label === 'main') {
  await invoke('probe_open', { label: 'stranger' });
  await invoke('probe_open', { label: 'eq' });
} else if (label === 'eq') {
  invoke('probe_hold');
  await say('closing');
  await invoke('plugin:window|close');
}
)JS");
  ProbeHold hold(dir / "hold");
  auto env = env_for(x, dir);
  env["PROBE_HOLD_FIFO"] = hold.path.string();
  Process p({probe_path()}, env);
  ASSERT_TRUE(p.wait_for("SAY main version ok \"1.0.9\"")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main maximize refused Command plugin:window|maximize not allowed by ACL")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main own ok null")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main above ok true")) << p.output();
  // A label outside the six: every operation refused, the program's own commands answer.
  EXPECT_TRUE(p.wait_for("SAY stranger version refused Command plugin:app|version not allowed by ACL")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY stranger own ok null")) << p.output();
  // Closing a secondary window from its page leaves the program running.
  EXPECT_TRUE(p.wait_for("SAY eq closing")) << p.output();
  // A task that answers after its window closed: the answer is dropped without harm.
  ASSERT_TRUE(p.wait_for("HOLDING")) << p.output();
  // The 1 ms deadline makes each search a quick look that gives 0 once the window is gone. The
  // loop gives up after about a minute.
  for (int i = 0; i < 1200 && find_window(x.display(), "Probe eq", 1ms) != 0; ++i)
    std::this_thread::sleep_for(50ms);  // polling for the window to go
  // The window must be gone before the release; otherwise the answer could still reach a living
  // page and the case would not be tested.
  ASSERT_EQ(find_window(x.display(), "Probe eq", 1ms), 0u);
  hold.release();
  ASSERT_TRUE(p.wait_for("HOLD ANSWERED")) << p.output();
  unsigned long main_window = find_window(x.display(), "Vantu Radio");
  ASSERT_NE(main_window, 0u);
  // Must come before the main window is closed below, since that close prints the same words.
  EXPECT_EQ(p.output().find("EXIT REQUESTED"), std::string::npos);
  send_delete_window(x.display(), main_window);
  // The 'stranger' window is still open here, so closing the main window ends the program even
  // with others left.
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// Launches on the same data folder must find the first one without the session bus, while a launch
// on another folder must not.
TEST(Shell, OnePrimaryPerDataFolderEvenWithoutASharedBus) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, R"JS(
listen('open-link', (p) => say('open-link ' + p));
say('up');
if (label === 'main') await invoke('probe_open', { label: 'eq' });
)JS");
  Process first({probe_path()}, env_for(x, dir));
  ASSERT_TRUE(first.wait_for("SAY main up")) << first.output();
  ASSERT_TRUE(first.wait_for("SAY eq up")) << first.output();
  auto env = env_for(x, dir);
  // No socket exists at this path, so a launch with this environment cannot reach a session bus.
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();

  // Without a bus between them, a second launch hands its links over the local socket.
  Process second({probe_path(), "vantu-radio://x/S/no", "vantu-radio://x/s/second"}, env);
  EXPECT_EQ(second.wait_exit(), 0) << second.output();
  EXPECT_TRUE(first.wait_for("SAY main open-link vantu-radio://x/s/second")) << first.output();

  // A launch without links brings the main window forward (no window manager here: it
  // takes the input focus from the other window).
  unsigned long main_window = find_window(x.display(), "Vantu Radio");
  unsigned long eq_window = find_window(x.display(), "Probe eq");
  ASSERT_NE(main_window, 0u);
  ASSERT_NE(eq_window, 0u);
  // Puts the focus on the other window first, so that its later return to the main window can be
  // put down to the plain launch.
  x_tool(x.display(), {"xdotool", "windowfocus", "--sync", std::to_string(eq_window)});
  // Asks the server anew on each call. stoul throws if xdotool prints no number.
  auto focus = [&] { return std::stoul(x_tool(x.display(), {"xdotool", "getwindowfocus"})); };
  ASSERT_EQ(focus(), eq_window);
  Process plain({probe_path()}, env);
  EXPECT_EQ(plain.wait_exit(), 0) << plain.output();
  // The plain launch may exit before the running program has acted on its request, so the focus is
  // polled for up to 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (focus() != main_window && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(focus(), main_window);
  EXPECT_EQ(first.output().find("Vantu Radio could not start"), std::string::npos);

  // Another data folder on the same display starts its own primary.
  TempDir other;
  // Says something different from the first page, so the line awaited below can only come from the
  // new folder's program.
  write_page(other, "say('other up');");
  auto other_env = env_for(x, other);
  other_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (other / "no-bus").string();
  // Started while `first` is still running on this display: what separates them is the folder, not
  // the display.
  Process third({probe_path()}, other_env);
  EXPECT_TRUE(third.wait_for("SAY main other up")) << third.output();
}
