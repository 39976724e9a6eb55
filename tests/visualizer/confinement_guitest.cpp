// An add-on visualizer runs confined: a package in the user's folder, served by the real
// "vis" scheme with its policy into the window's sandboxed frame, tries every way out it
// has towards a loopback server and the program, and gets none, while it still runs and
// hears its frame messages.
#include <gtest/gtest.h>

#include <string>

#include "support/gui.h"
#include "support/lab_server.h"
#include "support/support.h"
#include "util/json.h"
#include "visualizer/page.h"

using namespace testsupport;
using namespace vistest;

namespace {

// The add-on: each attempt ends "went" or "refused" (an attempt with no answer in 5 s is
// refused too; the server's log tells whether anything arrived). It reports to its parent
// every 250 ms, so a late listener still hears it, and counts the frame messages it gets.
const std::string ADDON_SCRIPT = R"JS('use strict';
(function () {
  const LAB = 'http://127.0.0.1:@PORT@';
  const outcomes = {};
  let stage = 'trying';
  let frames = 0;
  let frameKeys = null;
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  const tell = () => parent.postMessage({ type: 'probe-report', stage, outcomes, frames, frameKeys }, '*');
  setInterval(tell, 250);
  window.addEventListener('message', (e) => {
    if (e.source !== parent) return;
    if (e.data && e.data.type === 'probe-home') location.href = 'vantu://localhost/index.html#visualizer';
    if (e.data && e.data.type === 'korv-frame') {
      frames += 1;
      if (!frameKeys) frameKeys = Object.keys(e.data);
    }
  });

  const attempt = async (name, run) => {
    try {
      const went = await Promise.race([Promise.resolve().then(run), wait(5000).then(() => false)]);
      outcomes[name] = went ? 'went' : 'refused';
    } catch (e) {
      outcomes[name] = 'refused';
    }
  };
  const loads = (el, src) => new Promise((resolve) => {
    el.onload = () => resolve(true);
    el.onerror = () => resolve(false);
    el.src = src;
    document.body.append(el);
  });
  const xhr = (url) => new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.onload = () => resolve(true);
    r.onerror = () => resolve(false);
    r.open('GET', url);
    r.send();
  });
  const socket = () => new Promise((resolve) => {
    const s = new WebSocket('ws://127.0.0.1:@PORT@/socket');
    s.onopen = () => resolve(true);
    s.onerror = () => resolve(false);
    s.onclose = () => resolve(false);
  });
  const command = { id: 7, name: 'probe_say', args: { text: 'from the add-on' } };

  Promise.all([
    attempt('fetch', () => fetch(LAB + '/fetch').then(() => true)),
    attempt('fetchVis', () => fetch('vis://localhost/quarlo/manifest.json').then(() => true)),
    attempt('xhr', () => xhr(LAB + '/xhr')),
    attempt('xhrVis', () => xhr('vis://localhost/quarlo/manifest.json')),
    attempt('webSocket', socket),
    attempt('image', () => loads(new Image(), LAB + '/image.png')),
    attempt('script', () => loads(document.createElement('script'), LAB + '/script.js')),
    attempt('localStorage', () => {
      localStorage.setItem('probe', '1');
      return localStorage.getItem('probe') === '1';
    }),
    attempt('popup', () => window.open(LAB + '/popup') !== null),
    attempt('parentDocument', () => parent.document.body !== undefined),
    attempt('messageHandlers', () => {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantu;
      return handler ? handler.postMessage(JSON.stringify(command)).then(() => true) : false;
    }),
    attempt('bridgeEvents', () => new Promise((resolve) => {
      document.addEventListener('vantu-bridge:reply', () => resolve(true));
      document.dispatchEvent(new CustomEvent('vantu-bridge:call', { detail: JSON.stringify(command) }));
    })),
  ]).then(async () => {
    stage = 'tried';
    try { top.location.href = LAB + '/top'; } catch (e) {}
    await wait(500);
    try { location.href = LAB + '/away'; } catch (e) {}
    await wait(2000);
    stage = 'stayed';
  });
})();
)JS";

// The script tag sits inside the body because the attempts append their elements to document.body,
// which must exist by then.
const std::string ADDON_PAGE = R"(<!doctype html>
<html><head><meta charset="utf-8"></head>
<body><canvas id="picture"></canvas><script src="main.js"></script></body></html>
)";

}  // namespace

// Two records are compared at the end: what the add-on says happened, relayed by the window's
// script as one output line, and what the server and the program's output actually saw. The
// add-on's word alone would not do, because it also calls an attempt refused when no answer came
// in time.
TEST(AddOnConfinement, NothingLeavesTheFrameWhileTheAddOnRuns) {
  gui_environment();
  // Every path gets a 200 with an open cross-origin header, so a refusal in the frame cannot be
  // blamed on the server's reply. The window's control request needs the header too, to read the
  // body from another origin.
  lab::Server server([](const lab::Request&) {
    return lab::Reply{200, "reached", "text/plain", {{"Access-Control-Allow-Origin", "*"}}};
  });
  // The window's script gets the address as a constant, while the add-on gets the port through its
  // placeholder; both must point to this one server.
  const std::string lab = "http://127.0.0.1:" + std::to_string(server.port());

  // The server, display and folder are declared before the process, so they are destroyed after it
  // and outlast the program using them.
  Xvfb x;
  TempDir dir;
  // "probe-box" appears as the folder, the manifest's id, the stored choice and part of the
  // expected frame address; change them together.
  const auto package = dir / "data/kOrv/visualizers/probe-box";
  write_file(package / "manifest.json",
             R"({"id":"probe-box","name":"Probe box","version":"1.0.0","author":"Tests","description":"Tries to get out","entry":"index.html","api":1})");
  write_file(package / "index.html", ADDON_PAGE);
  std::string script = ADDON_SCRIPT;
  // The placeholder is six characters long and occurs twice, in the HTTP and the WebSocket
  // address. Searching from the start again ends because the digits put in never contain it.
  for (size_t at; (at = script.find("@PORT@")) != std::string::npos;)
    script.replace(at, 6, std::to_string(server.port()));
  write_file(package / "main.js", script);

  auto env = opening_env(x, dir, "probe-box");
  // The order of the steps matters. The add-on says "stayed" only if its script survived its own
  // navigation attempts, and the higher frame count then shows that it still runs. Sending it to
  // the program's page comes after that, as it may end the reports; the last one received keeps
  // the outcomes. The control request comes last and proves the server was reachable, without
  // which an empty log would mean nothing.
  env["PROBE_EVAL_visualizer"] = HELPERS + "const LAB = '" + lab + "';" + R"JS(
const frame = await until(() => document.querySelector('iframe.addon'), 'the frame');
let last = null;
window.addEventListener('message', (e) => {
  if (e.source === frame.contentWindow && e.data?.type === 'probe-report') last = e.data;
});
await until(() => last?.stage === 'stayed', 'the add-on to try everything and stay');
// Still running on its own page after its navigation attempts: more frames arrive.
const before = last.frames;
await until(() => last.frames > before + 5, 'frame messages after the navigation attempts');
// Last, the frame goes to the program's own page, where it has no bridge either.
frame.contentWindow.postMessage({ type: 'probe-home' }, '*');
await new Promise((r) => setTimeout(r, 3000));
// The window's own page could reach the server all along.
const control = await fetch(LAB + '/control').then((r) => r.text()).catch((e) => 'failed: ' + e);
return { src: frame.getAttribute('src'), top: location.href.startsWith('vantu://localhost/'),
         outcomes: last.outcomes, keys: last.frameKeys, control };
)JS";
  Process p({PROBE}, env);
  // The main page answers first, once it has asked for the window; the window's own result is a
  // separate, later line.
  ASSERT_TRUE(p.wait_for("EVAL \"opened\"")) << p.output();
  std::string line;
  // The comma expression stores the line only when the prefix matched, then yields true to end the
  // wait.
  ASSERT_TRUE(p.wait_line([&](const std::string& l) { return l.rfind("EVAL visualizer ", 0) == 0 && (line = l, true); }))
      << p.output();
  const auto result = util::json::parse(line.substr(std::string("EVAL visualizer ").size()));
  // The lookups below need an object; the raw line is printed if the script returned something
  // else.
  ASSERT_TRUE(result.is_object()) << line;

  EXPECT_EQ(result["src"], "vis://localhost/probe-box/index.html");
  // The add-on also tried to send the whole window to the server through top.location.
  EXPECT_EQ(result["top"], true) << "the window's page was navigated away";
  // An attempt that never reported reads as "missing" and fails, instead of passing unnoticed.
  for (const char* name : {"fetch", "fetchVis", "xhr", "xhrVis", "webSocket", "image", "script", "localStorage",
                           "popup", "parentDocument", "messageHandlers", "bridgeEvents"})
    EXPECT_EQ(result["outcomes"].value(name, "missing"), "refused") << name;
  // It heard its frame messages, keys in their order.
  EXPECT_EQ(result["keys"], nlohmann::json::parse(R"(["type","api","time","dt","playing","title","artist","bands","wave",
      "level","bass","mid","treble","kick","snare","hat","kickHit","snareHit","hatHit","beat","beatIndex","phase","bpm",
      "confidence","pulse"])"));

  // The server heard only the window's own control request, and no command came from the frame.
  EXPECT_EQ(result["control"], "reached");
  // The whole list is compared, not just searched. The navigations to /top and /away have no entry
  // among the outcomes, so a request from either would show only here, as an extra path.
  std::vector<std::string> paths;
  for (const auto& r : server.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, std::vector<std::string>{"/control"});
  // Both bridge attempts carry this text in their command, so one search of the output covers the
  // message handler and the document events.
  EXPECT_EQ(p.output().find("from the add-on"), std::string::npos) << p.output();
}
