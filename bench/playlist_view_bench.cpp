// The playlist window with a queue of 20,000 entries in the real webview under a private X
// server: how long the window takes from opening to showing its rows, and how long a frame
// of scrolling takes. One probe run serves both benchmarks; times are measured by the page.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The list, the page's wait for the queue and nothing else go by this count. The benchmark names
// carry the number in their own text, so a change here calls for new names too.
constexpr int ROWS = 20000;

// The shared page prelude and one animation frame.
const std::string HELPERS = page_helpers() + "const frame = () => new Promise((r) => requestAnimationFrame(r));\n";

// One look's figures as the page measured them, in milliseconds. `measure` fills the fields by
// position, so their order must match the braces there; `why` holds the reason when a run fails.
struct Result {
  double render_ms = 0, frame_ms = 0, worst_ms = 0;
  int in_page = 0;
  bool ok = false;
  std::string why;
};

// Opens the window once in each look and measures it there.
const Result& measure(const std::string& look) {
  // Keeps one result per look for the whole process, so the open and the scroll benchmark share a
  // run. References into a std::map stay valid when another look is added, so callers may hold on
  // to theirs.
  static std::map<std::string, Result> done;
  if (auto it = done.find(look); it != done.end()) return it->second;
  // The entry is made before the run with `ok` false, so a failure is remembered too and the
  // look's second benchmark reports it without waiting again.
  Result& r = done[look];
  gui_environment();
  // `x` and `dir` are declared before the process `p`, so on every return `p` is destroyed first,
  // while its display and folder still exist.
  Xvfb x("1920x1200x24");
  TempDir dir;
  write_file(dir / "data/kOrv/settings.json", json{{"look", look}}.dump());
  std::string list = "#EXTM3U\n";
  for (int i = 1; i <= ROWS; ++i)
    list += "#EXTINF:-1,Station " + std::to_string(i) + "\nhttp://127.0.0.1:9/stream/" + std::to_string(i) + "\n";
  write_file(dir / "big.m3u8", list);
  std::map<std::string, std::string> env = {{"DISPLAY", x.display()},
                                            {"XDG_DATA_HOME", (dir / "data").string()},
                                            {"XDG_CACHE_HOME", (dir / "cache").string()},
                                            {"XDG_CONFIG_HOME", (dir / "config").string()},
                                            {"XDG_RUNTIME_DIR", ""},
                                            {"HOME", dir.path().string()}};
  // Asks for the queue up to 600 times, 50 ms apart, and then opens the window whether or not the
  // count was reached. The opening time goes through localStorage because another page reads it;
  // `dump` makes the path a quoted, escaped JavaScript string.
  env["PROBE_EVAL"] = HELPERS + "await call('queue_add', { paths: [" + json((dir / "big.m3u8").string()).dump() +
                      "], at: null });\nfor (let i = 0; i < 600 && (await call('queue')).length < " + std::to_string(ROWS) +
                      "; i++) await sleep(50);\nlocalStorage.setItem('bench.opened', String(Date.now()));\n"
                      "await call('open_playlist');\nreturn 'opened';";
  // Waits for a row and then for the text of entry 1, so a row without its label does not end the
  // render time early. Date.now() is used across the two pages because performance.now() counts
  // from each page's own start. The scroll loop then moves 1,300 px a step, 300 times, down to
  // 390,000 px.
  env["PROBE_EVAL_playlist"] = HELPERS + R"JS(
for (let i = 0; i < 1200 && !document.querySelector('.row'); i++) await sleep(5);
for (let i = 0; i < 1200 && document.querySelectorAll('.row .label')[0]?.textContent !== '1. Station 1'; i++) await sleep(5);
await frame();
const render = Date.now() - Number(localStorage.getItem('bench.opened'));
const box = document.querySelector('[role=listbox]');
const times = [];
for (let k = 1; k <= 300; k++) {
  const t = performance.now();
  box.scrollTop = k * 1300;
  box.dispatchEvent(new Event('scroll'));
  await frame();
  times.push(performance.now() - t);
}
return { render, frame: times.reduce((a, b) => a + b, 0) / times.length, worst: Math.max(...times),
         rows: document.querySelectorAll('.row').length, height: box.scrollHeight };
)JS";
  Process p({"dbus-run-session", "--", std::string(VANTU_BINARY_DIR) + "/vantu_probe"}, env);
  std::string found;
  if (!p.wait_line([&](const std::string& l) {
        // The prefix is 14 characters long, so the rest of the line is the page's JSON; other
        // output is passed over.
        if (l.rfind("EVAL playlist ", 0) != 0) return false;
        found = l.substr(14);
        return true;
      }, std::chrono::minutes(3))) {
    r.why = "no measurement: " + p.output();
    return r;
  }
  // With exceptions turned off, broken text gives a discarded value, which is no object and so
  // ends in the message below.
  json m = json::parse(found, nullptr, false);
  if (!m.is_object() || !m.contains("render")) {
    r.why = "the page answered " + found;
    return r;
  }
  r = {m["render"].get<double>(), m["frame"].get<double>(), m["worst"].get<double>(), m["rows"].get<int>(), true, ""};
  return r;
}

// The page has done the timing, so the loop only hands over the figure. Manual time is in seconds:
// 250 ms goes in as 0.25.
void report(benchmark::State& state, const Result& r, double ms) {
  if (!r.ok) {
    state.SkipWithError(r.why.c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(ms / 1000.0);
  state.counters["rows_in_page"] = r.in_page;
  state.counters["worst_frame_ms"] = r.worst_ms;
}

void BM_PlaylistOpen20000(benchmark::State& state, const char* look) {
  const Result& r = measure(look);
  report(state, r, r.render_ms);
}

void BM_PlaylistScrollFrame20000(benchmark::State& state, const char* look) {
  const Result& r = measure(look);
  report(state, r, r.frame_ms);
}

}  // namespace

// One iteration is enough, as another would only repeat the remembered figure. Whichever benchmark
// of a look runs first starts the probe, so a filter may pick just one.
BENCHMARK_CAPTURE(BM_PlaylistOpen20000, classic, "classic")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaylistScrollFrame20000, classic, "classic")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaylistOpen20000, original, "original")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaylistScrollFrame20000, original, "original")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
