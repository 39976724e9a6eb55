/*
 * Starts programs under test against a private X server and looks at their windows from outside.
 * An Xvfb object yields the display name that the window helpers take; Process starts a child
 * whose output a detached thread gathers into a block shared with the waiting methods, guarded by
 * one mutex. Window questions go either through an Xlib connection opened for that one call or
 * through a command-line tool whose text is parsed. Readiness is mostly found by polling against a
 * steady-clock deadline, so a change of the wall clock cannot cut a wait short.
 */
#include "support/gui.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/support.h"

extern char** environ;

namespace testsupport {

std::string probe_path() { return std::string(VANTU_BINARY_DIR) + "/vantu_probe"; }
std::string drag_source_path() { return std::string(VANTU_BINARY_DIR) + "/vantu_drag_source"; }
std::filesystem::path built_in_skin() { return std::filesystem::path(VANTU_BINARY_DIR) / "resources/skins/korv-default"; }

std::map<std::string, std::string> home_env(const std::string& display, const std::filesystem::path& home,
                                            const std::map<std::string, std::string>& extra) {
  // The empty XDG_RUNTIME_DIR is an instruction, not a value: merged_env drops a variable whose
  // extra entry is empty, so the child sees it unset.
  std::map<std::string, std::string> env = {{"DISPLAY", display},
                                            {"XDG_DATA_HOME", (home / "data").string()},
                                            {"XDG_CACHE_HOME", (home / "cache").string()},
                                            {"XDG_CONFIG_HOME", (home / "config").string()},
                                            {"XDG_RUNTIME_DIR", ""},
                                            {"HOME", home.string()}};
  // Last, so a caller's entry wins over a default; {"HOME", ""} would even take HOME away from the
  // child.
  for (const auto& [key, value] : extra) env[key] = value;
  return env;
}

// In the script, `call` listens before it dispatches, so a reply sent during the dispatch is not
// missed. Each pending call sees all replies and picks its own by an id between 1000000 and
// 1999999. `until` makes 1200 tries 50 ms apart, which is 60 s plus the time `ok` itself takes.
std::string page_helpers() {
  return R"JS(
const call = (name, args = {}) => new Promise((resolve, reject) => {
  const id = 1e6 + Math.floor(Math.random() * 1e6);
  const on = (e) => {
    const m = JSON.parse(e.detail);
    if (m.id !== id) return;
    document.removeEventListener('vantu-bridge:reply', on);
    m.ok ? resolve(m.value) : reject(m.error);
  };
  document.addEventListener('vantu-bridge:reply', on);
  document.dispatchEvent(new CustomEvent('vantu-bridge:call', { detail: JSON.stringify({ id, name, args }) }));
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (ok, what) => {
  for (let i = 0; i < 1200; i++) {
    const v = await ok();
    if (v) return v;
    await sleep(50);
  }
  throw new Error('waited in vain for ' + what);
};
const say = (text) => call('probe_say', { text });
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
)JS";
}

// Call it before starting the programs it is meant for, because merged_env copies the environment
// at the moment of the spawn.
void gui_environment() {
  setenv("GDK_SCALE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
}

namespace {

// Builds the child's whole environment, as posix_spawnp adds nothing by itself. The map keeps one
// entry per name. Only an empty value in `extra` removes a variable; one that is empty in the
// inherited environment is passed on.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=' only, since a value may hold more: "A=b=c" becomes A with "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) {
    if (v.empty())
      all.erase(k);
    else
      all[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Takes the complete environment in `env`. A negative `out_fd` leaves the child with the test's
// own stdout and stderr.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int keep_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads stdin gets end of file at once instead of waiting on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 do not inherit close-on-exec, so `out_fd` may carry that flag and
  // still serve as the child's output.
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  (void)keep_fd;
  // These arrays point into the strings of `argv` and `env`, which must stay unchanged until the
  // spawn returns; each array has to end in a null pointer.
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number and does not report through errno.
  if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
  return pid;
}

}  // namespace

// With -displayfd the server picks a free display number itself and writes it, with a newline, to
// the given descriptor. That spares the tests from agreeing on numbers.
Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Only the read end is closed on exec. The write end must reach Xvfb under the same number,
  // because that number stands in its arguments.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  pid_ = spawn(argv, merged_env({}), null, fds[1]);
  close(null);
  // With this copy gone, a server that dies early makes read report end of file, and the loop
  // below stops at once instead of using up its 60 s.
  close(fds[1]);
  std::string text;
  char buf[64];
  pollfd p{fds[0], POLLIN, 0};
  auto until = std::chrono::steady_clock::now() + 60s;
  // The number may arrive in pieces, so only the newline shows that it is complete: "1" followed
  // by "2\n" is display :12. The one-second poll makes sure the deadline is looked at even when
  // nothing arrives.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (text.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + text.substr(0, text.find('\n'));
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    // SIGTERM rather than SIGKILL gives the server the chance to remove its lock and socket files;
    // the waitpid then reaps it.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// Owned jointly by the Process and its reader thread, so the thread can still finish after the
// Process is gone. `closed` means that reading has ended, which is not the same as the child's
// exit: a grandchild may hold the pipe open longer.
struct Process::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool closed = false;
};

Process::Process(std::vector<std::string> argv, std::map<std::string, std::string> env)
    : shared_(std::make_shared<Shared>()) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = spawn(argv, merged_env(env), fds[1], -1);
  // The reader would never see end of file while this process kept a write end open.
  close(fds[1]);
  // Captures the shared block and the descriptor by value and never `this`, since the detached
  // thread may outlive the object.
  std::thread([shared = shared_, fd = fds[0]] {
    char buf[4096];
    ssize_t n;
    // The blocking read happens outside the lock, so a silent child does not hold up callers of
    // output().
    while ((n = read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(shared->mutex);
      shared->output.append(buf, static_cast<size_t>(n));
      shared->changed.notify_all();
    }
    close(fd);
    std::lock_guard lock(shared->mutex);
    shared->closed = true;
    shared->changed.notify_all();
  }).detach();
}

Process::~Process() {
  // A status of -2 means not yet reaped. After wait_exit has reaped the child its pid may belong
  // to another process, so it must not be signalled. SIGKILL also ends a child that was stopped
  // with SIGSTOP.
  if (status_ == -2 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Scans the whole output from the start each time, so a line printed before the call counts too,
// while a last line without its newline does not. `match` runs with the mutex held: calling
// output() or lines_with() on the same Process from it would deadlock.
bool Process::wait_line(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds deadline) {
  std::unique_lock lock(shared_->mutex);
  auto found = [&] {
    size_t start = 0;
    const std::string& out = shared_->output;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      if (match(out.substr(start, nl - start))) return true;
    return false;
  };
  // The wait also ends when the output closes, hence the second search to tell a hit from an end
  // without one. After a hit `match` therefore sees the same lines again and must answer the same
  // way.
  return shared_->changed.wait_for(lock, deadline, [&] { return found() || shared_->closed; }) && found();
}

// Takes the first line with the prefix in the whole output, so asking again with the same prefix
// gives the same value; use lines_with to see later ones.
nlohmann::json Process::line_json(const std::string& prefix, std::chrono::milliseconds deadline) {
  std::string found;
  if (!wait_line(
          [&](const std::string& l) {
            if (l.rfind(prefix, 0) != 0) return false;
            found = l.substr(prefix.size());
            return true;
          },
          deadline))
    return nullptr;
  return nlohmann::json::parse(found, nullptr, false);
}

std::vector<std::string> Process::lines_with(const std::string& prefix) {
  std::vector<std::string> out;
  // Works on a copy, so the reader thread can go on appending. With the prefix "SAY ", the line
  // "SAY ready" gives "ready".
  const std::string all = output();
  size_t start = 0;
  for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
    if (all.compare(start, prefix.size(), prefix) == 0) out.push_back(all.substr(start + prefix.size(), nl - start - prefix.size()));
  return out;
}

int Process::wait_exit(std::chrono::milliseconds deadline) {
  // A child can be reaped only once, so the result is kept for later calls. The -1 for a passed
  // deadline is not kept, and a later call can still get the real status.
  if (status_ != -2) return status_;
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      // Let the reader take the last output.
      std::unique_lock lock(shared_->mutex);
      // Capped, because a grandchild that inherited the pipe can keep it open long after the child
      // has ended.
      shared_->changed.wait_for(lock, 10s, [&] { return shared_->closed; });
      return status_;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(20ms);  // polling a child's state; not a timing assumption
  }
}

void Process::signal(int sig) {
  // Does nothing once the child is reaped, as its pid may have been reused.
  if (status_ == -2) kill(pid_, sig);
}

std::string Process::output() {
  std::lock_guard lock(shared_->mutex);
  return shared_->output;
}

namespace {

// Windows of the program come and go while the tests look at them: a request about a
// window destroyed meanwhile fails (BadWindow), and Xlib's default handler would end the
// test process. The failing call reports the failure itself, so errors are ignored here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* open_display(const std::string& display) {
  // The handler is set for the whole process, so it covers connections opened elsewhere in the
  // test as well.
  XSetErrorHandler(ignore_x_error);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) throw std::runtime_error("cannot open display " + display);
  return d;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName reads. A
// window with neither gives an empty title.
std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  // A missing property still returns Success, only with null data, so both are checked. The length
  // of 1024 counts 32-bit units, which allows titles up to 4096 bytes.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
    return out;
  }
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

}  // namespace

unsigned long find_window(const std::string& display, const std::string& title, std::chrono::milliseconds deadline) {
  Display* d = open_display(display);
  auto until = std::chrono::steady_clock::now() + deadline;
  unsigned long found = 0;
  // Breadth first, so a top-level window wins over anything inside it.
  auto search = [&] {
    std::vector<Window> level{DefaultRootWindow(d)};
    // The first pass looks at the root's children, so the search ends four generations below the
    // root.
    for (int depth = 0; depth < 4 && !found && !level.empty(); ++depth) {
      std::vector<Window> next;
      for (Window w : level) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        // The window may have been destroyed since it was listed; its branch is skipped and the
        // next poll looks afresh.
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) continue;
        for (unsigned int i = 0; i < count && !found; ++i) {
          XWindowAttributes attrs;
          // A child that is not viewable is not descended into either, since nothing inside it can
          // be viewable.
          if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
          if (title_of(d, children[i]) == title)
            found = children[i];
          else
            next.push_back(children[i]);
        }
        if (children) XFree(children);
      }
      level = std::move(next);
    }
  };
  while (!found && std::chrono::steady_clock::now() < until) {
    XSync(d, False);
    search();
    if (!found) std::this_thread::sleep_for(50ms);  // polling the server; not a timing assumption
  }
  XCloseDisplay(d);
  return found;
}

void send_delete_window(const std::string& display, unsigned long window) {
  Display* d = open_display(display);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // Format 32 makes the data an array of longs: the protocol's atom first, then a timestamp.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events it selected. Nothing here waits for the window to close.
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

std::pair<int, int> window_size(const std::string& display, unsigned long window) {
  Display* d = open_display(display);
  // Zeroed, so a window that is already gone reports 0 x 0 rather than leftover memory.
  XWindowAttributes attrs{};
  XGetWindowAttributes(d, window, &attrs);
  XCloseDisplay(d);
  return {attrs.width, attrs.height};
}

std::string x_tool(const std::string& display, std::vector<std::string> argv) {
  // Going through `env` sets DISPLAY for this one tool and leaves the test's own environment
  // alone.
  std::vector<std::string> full = {"env", "DISPLAY=" + display};
  full.insert(full.end(), argv.begin(), argv.end());
  return run(full).output;
}

void xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  x_tool(display, args);
}

std::pair<int, int> window_origin(const std::string& display, unsigned long window) {
  std::string info = x_tool(display, {"xwininfo", "-id", std::to_string(window)});
  auto number = [&](const std::string& key) {
    size_t at = info.find(key);
    // atoi skips the blanks after the key and stops at the line's end. A missing key gives -1,
    // which cannot be told from a real coordinate of -1.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
  };
  return {number("Absolute upper-left X:"), number("Absolute upper-left Y:")};
}

namespace {
std::map<std::string, std::string> wm_env(const std::string& display, const std::filesystem::path& home) {
  // Without a home the child keeps the HOME and XDG_CONFIG_HOME it inherits from the test.
  if (home.empty()) return {{"DISPLAY", display}};
  return {{"DISPLAY", display}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
}
}  // namespace

WindowManager::WindowManager(const std::string& display, const std::filesystem::path& home)
    : process_(std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, wm_env(display, home))) {
  // Up once it has announced itself on the root window.
  auto until = std::chrono::steady_clock::now() + 60s;
  // xprop prints "window id" only once the property is set. If the wait fails, the throw still
  // ends openbox, because `process_` is already constructed and its destructor kills the child.
  while (x_tool(display, {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("openbox did not start");
    std::this_thread::sleep_for(50ms);  // polling the server; not a timing assumption
  }
}

WindowManager::~WindowManager() = default;  // the process ends with its object

std::ostream& operator<<(std::ostream& o, const Geometry& g) {
  return o << "(" << g.x << ", " << g.y << ", " << g.w << " x " << g.h << ")";
}

int tool_field(const std::string& text, const std::string& name) {
  std::smatch m;
  // `name` becomes part of a regular expression and the first match counts: "y" in "x:12 y:40"
  // gives 40.
  if (!std::regex_search(text, m, std::regex(name + ":\\s*(-?\\d+)"))) return -1;
  return std::stoi(m[1]);
}

namespace {
// A window that is gone leaves the fields unmatched, and the result is then a Geometry of all -1,
// the same as a default one.
Geometry xwininfo_geometry(const std::string& display, std::vector<std::string> argv) {
  std::string info = x_tool(display, argv);
  return {tool_field(info, "Absolute upper-left X"), tool_field(info, "Absolute upper-left Y"),
          tool_field(info, "Width"), tool_field(info, "Height")};
}
}  // namespace

Geometry geometry(const std::string& display, unsigned long window) {
  return xwininfo_geometry(display, {"xwininfo", "-id", std::to_string(window)});
}

Geometry frame_geometry(const std::string& display, unsigned long window) {
  return xwininfo_geometry(display, {"xwininfo", "-frame", "-id", std::to_string(window)});
}

Geometry wait_geometry(const std::string& display, unsigned long window, const std::function<bool(const Geometry&)>& ok,
                       Geometry (*read)(const std::string&, unsigned long)) {
  auto until = std::chrono::steady_clock::now() + 60s;
  Geometry g = read(display, window);
  // The geometry is read at least once, and a timeout is not reported, so callers have to check
  // the returned value themselves.
  while (!ok(g) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);  // polling the server
    g = read(display, window);
  }
  return g;
}

Geometry wait_geometry(const std::string& display, unsigned long window, const Geometry& want) {
  return wait_geometry(display, window, [&](const Geometry& g) { return g == want; });
}

bool wait_text(const std::string& display, const std::vector<std::string>& tool, const std::string& text, bool present) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    // One comparison serves both uses: with `present` false, a text that is not found gives false
    // == false and ends the wait.
    if ((x_tool(display, tool).find(text) != std::string::npos) == present) return true;
    std::this_thread::sleep_for(50ms);  // polling the server
  }
  return false;
}

ProbeHold::ProbeHold(std::filesystem::path p) : path(std::move(p)) {
  // mkfifo fails when the path already exists, so each hold needs a fresh one.
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
}

void ProbeHold::release() const {
  // Opening a FIFO for writing blocks until a reader has it open, so release() waits for the
  // command it is to let go.
  std::ofstream out(path);
  out << "go\n";
}

void write_probe_page(const std::filesystem::path& dir, const std::string& code,
                      const std::vector<std::pair<std::string, std::string>>& modules) {
  namespace fs = std::filesystem;
  const fs::path web = fs::path(VANTU_SOURCE_DIR) / "web/src";
  std::string imports;
  // Copies each module beside the page so that its relative import resolves: {"invoke",
  // "lib/bridge.js"} becomes "import { invoke } from './lib/bridge.js';". Only listed files are
  // copied, so whatever they import in turn must be listed too.
  for (const auto& [names, file] : modules) {
    fs::create_directories((dir / "pages" / file).parent_path());
    fs::copy_file(web / file, dir / "pages" / file, fs::copy_options::overwrite_existing);
    imports += "import { " + names + " } from './" + file + "';\n";
  }
  // `say` uses invoke, so a caller's own `modules` must still import it. `code` shares the
  // module's scope and cannot declare `label` or `say` again. The label comes from the address:
  // "#second" gives "second", no hash gives "main".
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head>"
                     "<body style=\"margin:0\">\n<script type=\"module\">\n" +
                     imports +
                     "const label = location.hash.slice(1) || 'main';\n"
                     "const say = (t) => invoke('probe_say', { text: `${label} ${t}` });\n" +
                     code + "\n</script></body></html>\n";
  write_file(dir / "pages/index.html", page);
}

}  // namespace testsupport
