// Helpers for tests that need a display: a private X server, programs run with captured
// output, and looking at windows from outside (the way a window manager would).
//
// Every gui test program runs each test under its own `dbus-run-session` (tests/CMakeLists.txt)
// and starts its own Xvfb with `-displayfd`, so tests never share a bus or a display.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// Sets GDK_SCALE=1, WEBKIT_DISABLE_COMPOSITING_MODE=1 and NO_AT_BRIDGE=1 for this process
// and its children.
void gui_environment();

// The build's programs and files that gui tests run: the probe (the shell with its test
// hooks, tests/shell/probe.cpp), the drag source, the built-in skin's folder.
std::string probe_path();
std::string drag_source_path();
std::filesystem::path built_in_skin();

// The environment of a program under test on `display`, with its data, cache and config
// folders and HOME under `home` and no runtime folder (so no single-instance socket is
// shared with anything else); `extra` entries are added or replace these.
std::map<std::string, std::string> home_env(const std::string& display, const std::filesystem::path& home,
                                            const std::map<std::string, std::string>& extra = {});

// A script prelude for pages the probe evaluates: `call(name, args)` through the bridge's
// events, `sleep(ms)`, `until(ok, what)` (polls `ok` every 50 ms for a minute, then throws),
// `say(text)` (a "SAY" line on the probe's output), `frames()` (two animation frames).
std::string page_helpers();

// A private X server for one test.
class Xvfb {
 public:
  // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH"; throws when it cannot start.
  explicit Xvfb(const std::string& screen = "1280x1024x24");
  ~Xvfb();
  const std::string& display() const { return display_; }  // ":N"

 private:
  int pid_ = -1;
  std::string display_;
};

// A program started in the background with its output captured line by line.
class Process {
 public:
  // `env` entries are added to (or replace) the test's own environment; an empty value
  // removes the variable.
  Process(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  ~Process();  // kills the program if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for an output line for which `match` holds; false at the deadline.
  bool wait_line(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds deadline = 90s);
  bool wait_for(const std::string& line, std::chrono::milliseconds deadline = 90s) {
    return wait_line([&](const std::string& l) { return l == line; }, deadline);
  }
  // The JSON after `prefix` on the next output line that starts with it (null when none
  // comes before the deadline, a discarded value when it does not parse).
  nlohmann::json line_json(const std::string& prefix, std::chrono::milliseconds deadline = 90s);
  // Every output line so far that starts with `prefix`, without it.
  std::vector<std::string> lines_with(const std::string& prefix);
  // Exit status, or -1 when it was killed or did not end before the deadline.
  int wait_exit(std::chrono::milliseconds deadline = 90s);
  void signal(int sig);
  std::string output();  // everything so far
  int pid() const { return pid_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  int pid_ = -1;
  int status_ = -2;
};

// The first viewable window with that exact title among the root's children and (under a
// window manager) their descendants, polled until the deadline; 0 when none appears.
unsigned long find_window(const std::string& display, const std::string& title, std::chrono::milliseconds deadline = 90s);
// Asks the window to close as a window manager does (WM_PROTOCOLS / WM_DELETE_WINDOW).
void send_delete_window(const std::string& display, unsigned long window);
// Width and height of the window.
std::pair<int, int> window_size(const std::string& display, unsigned long window);
// A program's output with DISPLAY set (xprop, xwininfo).
std::string x_tool(const std::string& display, std::vector<std::string> argv);
// Runs xdotool on the display with `args` (throws when it fails).
void xdotool(const std::string& display, std::vector<std::string> args);
// The absolute position of a window's top-left corner inside any frame (xwininfo).
std::pair<int, int> window_origin(const std::string& display, unsigned long window);

// The number after "name:" in a tool's answer ("x:12 y:40", xwininfo); -1 when none.
int tool_field(const std::string& text, const std::string& name);
// A window's absolute position and size on the screen, as xwininfo reports them.
struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
  bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Geometry& g);
Geometry geometry(const std::string& display, unsigned long window);
// The position and size of the window manager's frame around the window.
Geometry frame_geometry(const std::string& display, unsigned long window);
// Polls for a minute until the window's geometry (or its frame's, with `read`) satisfies
// `ok`, or equals `want`; answers the last one seen.
Geometry wait_geometry(const std::string& display, unsigned long window, const std::function<bool(const Geometry&)>& ok,
                       Geometry (*read)(const std::string&, unsigned long) = geometry);
Geometry wait_geometry(const std::string& display, unsigned long window, const Geometry& want);
// Polls for a minute until the tool's answer contains (or lacks) the text.
bool wait_text(const std::string& display, const std::vector<std::string>& tool, const std::string& text, bool present);

// Writes a test page into `dir`/pages for the probe's PROBE_PAGES: the real bridge module
// (and `modules`, as "import { names } from path" pairs of web/src files), `label` (the
// window's), `say(text)` (a "SAY <label> <text>" line) and the test's own module code.
void write_probe_page(const std::filesystem::path& dir, const std::string& code,
                      const std::vector<std::pair<std::string, std::string>>& modules = {{"invoke", "lib/bridge.js"}});

// The probe's hold FIFO, made at `path` (pass it as PROBE_HOLD_FIFO): each `release` lets
// one waiting "probe_hold" command answer.
struct ProbeHold {
  explicit ProbeHold(std::filesystem::path path);
  void release() const;
  std::filesystem::path path;
};

// A window manager (openbox) on the display for one test, for what needs one: frames,
// activation, a focus that follows clicks. Ready once constructed; ends with the object.
class WindowManager {
 public:
  // Throws when it does not come up. With `home`, openbox reads its settings under it
  // instead of the user's own.
  explicit WindowManager(const std::string& display, const std::filesystem::path& home = {});
  ~WindowManager();
  std::string output() { return process_->output(); }
  // SIGSTOP and SIGCONT make a window manager that lags behind the program.
  void signal(int sig) { process_->signal(sig); }

 private:
  std::unique_ptr<Process> process_;
};

}  // namespace testsupport
