// The shell's services for the views, in the real shell under a private X server: native
// popup menus, files dropped from another program, window focus, the clipboard and
// message boxes that hold no worker.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Puts the real bridge module beside a generated index.html whose module script is `code`, with
// `invoke`, `onFileDrop`, `onFocusChange`, `label` and `say` in scope. The label is the URL
// fragment, or 'main' without one, and `say` puts it first, so a test can tell which window spoke,
// as in "SAY eq ready". A module script may await at top level, which the pages rely on. `code` is
// pasted in as it is: a literal closing script tag inside it would end the script early.
void write_page(const TempDir& dir, const std::string& code) {
  fs::create_directories(dir / "pages");
  fs::copy_file(fs::path(VANTU_SOURCE_DIR) / "web/src/lib/bridge.js", dir / "pages/bridge.js",
                fs::copy_options::overwrite_existing);
  write_file(dir / "pages/index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head><body>\n"
             "<script type=\"module\">\n"
             "import { invoke, onFileDrop, onFocusChange } from './bridge.js';\n"
             "const label = location.hash.slice(1) || 'main';\n"
             "const say = (t) => invoke('probe_say', { text: `${label} ${t}` });\n" +
                 code + "\n</script></body></html>\n");
}

// PROBE_PAGES names the folder that write_page fills, so the page has to be written before the
// probe starts.
std::map<std::string, std::string> env_for(const Xvfb& x, const TempDir& dir) {
  return home_env(x.display(), dir.path(), {{"PROBE_PAGES", (dir / "pages").string()}});
}

// The visible window with that exact title, framed or not.
unsigned long window_named(const Xvfb& x, const std::string& title) {
  // The title becomes part of a regular expression; the anchors keep a longer title that merely
  // contains it from matching. With --sync xdotool waits until such a window is there.
  std::string out = x_tool(x.display(), {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  // Only the first id printed is read. Empty output gives 0, which callers test for before they
  // use the id.
  return std::strtoul(out.c_str(), nullptr, 10);
}

// Item rectangles are relative to the menu's window, so a screen point is the sum of both. A
// default Shown holds null items, whose size is 0.
struct Shown {
  int x = 0, y = 0;  // screen position of the menu's window
  json items;
};

// Waits for the probe's description of the n-th menu. The count starts at 1, runs on through the
// whole program and includes submenus, so a submenu takes the next number after its parent.
Shown menu(const Xvfb& x, Process& p, int n) {
  json m = p.line_json("MENU " + std::to_string(n) + " ");
  // With no description the empty result fails the caller's size check, which prints the probe's
  // output, before anything is indexed.
  if (!m.is_object()) return {};
  auto [mx, my] = window_origin(x.display(), m["xid"].get<unsigned long>());
  return {mx, my, m["items"]};
}

// Clicks the middle of item i. A menu at x 130 with an item at 0, 80 wide, is clicked at 130 + 0 +
// 40 = 170. `at` throws for an index out of range, so callers check the number of items first.
void click_item(const Xvfb& x, const Shown& m, size_t i) {
  const json& it = m.items.at(i);
  xdotool(x.display(), {"mousemove", std::to_string(m.x + it["x"].get<int>() + it["w"].get<int>() / 2),
              std::to_string(m.y + it["y"].get<int>() + it["h"].get<int>() / 2)});
  xdotool(x.display(), {"click", "1"});
}

// The loop awaits each menu before it opens the next, so the test has to settle them in this
// order: they are menus 1, 2, 4 and 5, with the submenu as 3. After the hold, two popups are
// started without awaiting the first, which makes the second replace it. The unknown kind comes
// last and is expected to reject.
const char* MENU_PAGE = R"JS(
const tree = [
  { kind: 'item', id: 'first', label: 'First' },
  { kind: 'item', id: 'second', label: 'Second' },
  { kind: 'check', id: 'odd', label: '_Save & <b>x</b>', checked: true },
  { kind: 'separator' },
  { kind: 'item', id: 'off', label: 'Disabled', enabled: false },
  { kind: 'submenu', label: 'More', items: [{ kind: 'item', id: 'deep1', label: 'Deep one' },
                                            { kind: 'item', id: 'deep2', label: 'Deep two' }] },
];
const pop = (x, y) => invoke('plugin:menu|popup', { items: tree, x, y });
for (const step of ['second', 'deep', 'escape', 'outside']) say(step + ' ' + JSON.stringify(await pop(30, 40)));
// The click outside closed the menu with its press; its release may still be on its way and
// would close the next menu. The test moves the pointer, which reaches the page after the
// release, and then lets the page go on.
addEventListener('mousemove', () => say('moved'), { once: true });
await invoke('probe_hold');
const first = pop(30, 40);
const second = pop(60, 70);
say('replaced ' + JSON.stringify(await first));
say('last ' + JSON.stringify(await second));
try { await invoke('plugin:menu|popup', { items: [{ kind: 'bogus' }], x: 0, y: 0 }); } catch (e) { say('bad ' + e); }
)JS";

// Plays MENU_PAGE through from the user's side, step by step in the page's order. A window manager
// may frame and shift the main window, so positions are taken from its measured origin and not
// from fixed screen coordinates.
void popup_menus(bool window_manager) {
  gui_environment();
  Xvfb x;
  std::unique_ptr<WindowManager> wm;
  // Started before the probe, so that the main window is managed from the moment it appears.
  if (window_manager) wm = std::make_unique<WindowManager>(x.display());
  TempDir dir;
  write_page(dir, MENU_PAGE);
  ProbeHold hold(dir / "hold");
  auto env = env_for(x, dir);
  // Connects the page's `probe_hold` with `hold`: the page stays at that await until the test
  // calls release.
  env["PROBE_HOLD_FIFO"] = hold.path.string();
  Process p({probe_path()}, env);
  unsigned long main_window = window_named(x, "Vantu Radio");
  ASSERT_NE(main_window, 0u) << p.output();

  // At the window's position + (30, 40); labels exactly as given; the disabled one insensitive.
  Shown m = menu(x, p, 1);
  ASSERT_EQ(m.items.size(), 6u) << p.output();
  // Measured once and used for the rest of the test, which never moves the main window.
  auto [wx, wy] = window_origin(x.display(), main_window);
  EXPECT_EQ(m.x, wx + 30);
  EXPECT_EQ(m.y, wy + 40);
  std::vector<std::string> labels;
  for (const auto& it : m.items) labels.push_back(it["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"First", "Second", "_Save & <b>x</b>", "", "Disabled", "More"}));
  // The separator counts as an item with an empty label, so 'Disabled' is at 4 and 'More' at 5.
  EXPECT_FALSE(m.items[4]["sensitive"].get<bool>());
  EXPECT_TRUE(m.items[5]["submenu"].get<bool>());
  // Index 1 is 'Second'. The page says the answer through JSON.stringify, hence the quotes around
  // the id in the expected line.
  click_item(x, m, 1);
  EXPECT_TRUE(p.wait_for("SAY main second \"second\"")) << p.output();

  // A submenu's item answers its own id.
  m = menu(x, p, 2);
  ASSERT_EQ(m.items.size(), 6u) << p.output();
  // Clicking 'More' opens the submenu in a window of its own, with its own origin, reported as
  // menu 3.
  click_item(x, m, 5);
  Shown sub = menu(x, p, 3);
  ASSERT_EQ(sub.items.size(), 2u) << p.output();
  click_item(x, sub, 1);
  EXPECT_TRUE(p.wait_for("SAY main deep \"deep2\"")) << p.output();

  // Escape and a click outside answer null.
  ASSERT_EQ(menu(x, p, 4).items.size(), 6u) << p.output();
  xdotool(x.display(), {"key", "Escape"});
  EXPECT_TRUE(p.wait_for("SAY main escape null")) << p.output();
  ASSERT_EQ(menu(x, p, 5).items.size(), 6u) << p.output();
  // The point (5, 5) lies in the main window but left of and above the menu, which starts at (30,
  // 40).
  xdotool(x.display(), {"mousemove", std::to_string(wx + 5), std::to_string(wy + 5)});
  xdotool(x.display(), {"click", "1"});
  EXPECT_TRUE(p.wait_for("SAY main outside null")) << p.output();
  // The page adds its mousemove listener before it calls `probe_hold`, so once HOLDING is printed
  // the listener is in place and the next move cannot be missed.
  ASSERT_TRUE(p.wait_for("HOLDING")) << p.output();
  // A different point from the click at (5, 5): moving the pointer to where it already is would
  // give the page no event.
  xdotool(x.display(), {"mousemove", std::to_string(wx + 15), std::to_string(wy + 15)});
  ASSERT_TRUE(p.wait_for("SAY main moved")) << p.output();
  hold.release();

  // A second popup in the window closes the first, which answers null.
  EXPECT_TRUE(p.wait_for("SAY main replaced null")) << p.output();
  // The replaced menu may have gone before it was described: the open one is at (60, 70).
  bool shown = false;
  // The number of the open menu depends on whether the replaced one was described, so the loop
  // reads all descriptions again on each pass, for about a minute (1200 times 50 ms) at least, and
  // goes by position.
  for (int i = 0; i < 1200 && !shown; ++i) {
    for (const auto& l : p.lines_with("MENU ")) {
      // lines_with strips its prefix, leaving text such as `6 {...}`; the JSON starts after the
      // first space. Parsing without exceptions turns a bad line into a non-object, which is
      // skipped.
      json m = json::parse(l.substr(l.find(' ') + 1), nullptr, false);
      if (m.is_object() && window_origin(x.display(), m["xid"].get<unsigned long>()) == std::pair{wx + 60, wy + 70})
        shown = true;
    }
    if (!shown) std::this_thread::sleep_for(50ms);  // polling the probe; not a timing assumption
  }
  ASSERT_TRUE(shown) << p.output();
  xdotool(x.display(), {"key", "Escape"});
  EXPECT_TRUE(p.wait_for("SAY main last null")) << p.output();
  EXPECT_TRUE(p.wait_for("SAY main bad unknown menu item kind \"bogus\"")) << p.output();
  // GTK warns in these words when a menu is popped up without the event that triggered it.
  EXPECT_EQ(p.output().find("no trigger event"), std::string::npos);
  // By default SIGTERM would kill the process, so status 0 requires the program to shut itself
  // down.
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

// The last focus state a window's page reported, or "" before any.
std::string last_focus(Process& p, const std::string& label) {
  // The prefix ends with a space, so what remains of each line is just "true" or "false".
  auto lines = p.lines_with("SAY " + label + " focus ");
  return lines.empty() ? "" : lines.back();
}

// Compares the latest report only. A window gains focus more than once in a test, and a search
// through all reports would be satisfied by an old one. Gives up after about a minute.
bool focus_becomes(Process& p, const std::string& label, const std::string& want) {
  for (int i = 0; i < 1200; ++i) {
    if (last_focus(p, label) == want) return true;
    std::this_thread::sleep_for(50ms);  // polling the page's reports; not a timing assumption
  }
  return false;
}

}  // namespace

TEST(ShellServices, PopupMenusWithoutAWindowManager) { popup_menus(false); }

TEST(ShellServices, PopupMenusUnderAWindowManager) { popup_menus(true); }

// Both windows run the same page with a drop handler, and a real drag from a separate process ends
// over the main one. The order matters: the drag must have begun, and the page must have heard the
// exact drop point, before the button is released.
TEST(ShellServices, FilesDroppedFromAnotherProgramArriveAsPathsInThatWindowOnly) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  // The space and the accented letter would reveal a path that arrived still percent-encoded from
  // a file URI.
  const std::string spaced = (dir / "drop me é.mp3").string();
  const std::string plain = (dir / "plain.ogg").string();
  write_file(spaced, "a");
  write_file(plain, "b");
  write_page(dir, R"JS(
onFileDrop((d) => say('drop ' + JSON.stringify(d)));
if (label === 'main') await invoke('probe_open', { label: 'eq' });
say('ready');
)JS");
  Process p({probe_path()}, env_for(x, dir));
  // One line covers both windows: main registers its handler before it opens eq, and eq registers
  // its own before it says ready.
  ASSERT_TRUE(p.wait_for("SAY eq ready")) << p.output();
  unsigned long main_window = window_named(x, "Vantu Radio");
  unsigned long eq = window_named(x, "Probe eq");
  ASSERT_NE(main_window, 0u);
  ASSERT_NE(eq, 0u);
  // Moves the second window to the right, clear of the point in the main window where the files
  // are dropped.
  xdotool(x.display(), {"windowmove", "--sync", std::to_string(eq), "700", "0"});
  Process source({drag_source_path(), "700", "600", spaced, plain}, {{"DISPLAY", x.display()}});
  ASSERT_TRUE(source.wait_for("READY")) << source.output();
  auto [sx, sy] = window_origin(x.display(), window_named(x, "Drag Source"));
  auto [wx, wy] = window_origin(x.display(), main_window);

  // Press on the source, move past the drag threshold, then over the main window.
  xdotool(x.display(), {"mousemove", std::to_string(sx + 60), std::to_string(sy + 60)});
  xdotool(x.display(), {"mousedown", "1"});
  // GTK starts a drag only when the pointer has moved beyond a threshold with the button held. Ten
  // steps of 8 pixels take it from (60, 60) to (-20, -20) relative to the source window.
  for (int step = 1; step <= 10; ++step)
    xdotool(x.display(), {"mousemove", std::to_string(sx + 60 - step * 8), std::to_string(sy + 60 - step * 8)});
  json over = nullptr;
  for (int i = 0; i < 600 && over.is_null(); ++i) {
    // The x position alternates between 100 and 101, so that each pass is a real movement; a
    // pointer set to the same place sends nothing.
    xdotool(x.display(), {"mousemove", std::to_string(wx + 100 + i % 2), std::to_string(wy + 120)});
    for (const auto& l : p.lines_with("SAY main drop "))
      if (json d = json::parse(l, nullptr, false); d.is_object() && d["type"] == "over") over = d;
    if (over.is_null()) std::this_thread::sleep_for(50ms);  // polling the page; not a timing assumption
  }
  ASSERT_FALSE(over.is_null()) << p.output();
  // A drag source sends a new position only once the last one was answered, and drops at
  // the last it sent: release once the page has heard the drop point itself.
  const json at = {{"x", 100}, {"y", 120}};
  bool there = false;
  // The loop above may have stopped with the pointer at 101. This one keeps it at 100 until an
  // "over" with exactly that position has been reported, for about 30 seconds at least.
  for (int i = 0; i < 600 && !there; ++i) {
    xdotool(x.display(), {"mousemove", std::to_string(wx + 100), std::to_string(wy + 120)});
    for (const auto& l : p.lines_with("SAY main drop "))
      if (json d = json::parse(l, nullptr, false); d.is_object() && d["type"] == "over" && d["position"] == at) there = true;
    if (!there) std::this_thread::sleep_for(50ms);  // polling the page; not a timing assumption
  }
  ASSERT_TRUE(there) << p.output();
  xdotool(x.display(), {"mouseup", "1"});
  EXPECT_TRUE(source.wait_for("DRAG END")) << source.output();

  json dropped = nullptr;
  // wait_line passes whole lines, unlike lines_with, so the prefix is removed here. The drop found
  // is handed out through the captured `dropped`.
  ASSERT_TRUE(p.wait_line([&](const std::string& l) {
    const std::string prefix = "SAY main drop ";
    if (l.rfind(prefix, 0) != 0) return false;
    json d = json::parse(l.substr(prefix.size()), nullptr, false);
    if (d.is_object() && d["type"] == "drop") dropped = d;
    return !dropped.is_null();
  })) << p.output();
  // Two plain strings in braces become a JSON array, not a key with its value. The paths must also
  // keep the order in which the source was given them.
  EXPECT_EQ(dropped["paths"], json({spaced, plain}));
  EXPECT_EQ(dropped["position"], at);
  auto seen = p.lines_with("SAY main drop ");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(json::parse(seen.front())["type"], "enter");
  // The file names come with the drop; the enter carries an empty list.
  EXPECT_EQ(json::parse(seen.front())["paths"], json::array());
  // The first "over" found may belong to any point on the pointer's way, so it is only held to a
  // range, while the drop position above is compared exactly.
  int ox = over["position"]["x"], oy = over["position"]["y"];
  EXPECT_TRUE(ox >= 0 && ox < 550 && oy >= 0 && oy < 232) << over;
  // The pre-drop leave of GTK never reaches the page; the other window hears nothing.
  for (const auto& l : seen) EXPECT_NE(json::parse(l)["type"], "leave") << l;
  EXPECT_TRUE(p.lines_with("SAY eq drop ").empty()) << p.output();
}

// Sets the input focus to main, eq and main again, and follows what each page reports.
TEST(ShellServices, FocusMovingBetweenWindowsReachesEachPage) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, R"JS(
onFocusChange((f) => say('focus ' + f));
if (label === 'main') await invoke('probe_open', { label: 'eq' });
say('ready');
)JS");
  Process p({probe_path()}, env_for(x, dir));
  ASSERT_TRUE(p.wait_for("SAY eq ready")) << p.output();
  unsigned long main_window = window_named(x, "Vantu Radio");
  unsigned long eq = window_named(x, "Probe eq");
  ASSERT_NE(eq, 0u);
  xdotool(x.display(), {"windowmove", "--sync", std::to_string(eq), "700", "0"});
  xdotool(x.display(), {"mousemove", "1270", "1010"});  // away from both, so the pointer gives no focus
  // windowfocus sets the X input focus directly, so it works here without a window manager.
  xdotool(x.display(), {"windowfocus", "--sync", std::to_string(main_window)});
  EXPECT_TRUE(focus_becomes(p, "main", "true")) << p.output();
  xdotool(x.display(), {"windowfocus", "--sync", std::to_string(eq)});
  EXPECT_TRUE(focus_becomes(p, "eq", "true")) << p.output();
  // The gain in one page and the loss in the other come from separate pages in no fixed order, so
  // each is waited for by itself. Seeing "false" here also ensures that the "true" awaited next is
  // a new report.
  EXPECT_TRUE(focus_becomes(p, "main", "false")) << p.output();
  xdotool(x.display(), {"windowfocus", "--sync", std::to_string(main_window)});
  EXPECT_TRUE(focus_becomes(p, "main", "true")) << p.output();
  EXPECT_TRUE(focus_becomes(p, "eq", "false")) << p.output();
}

// The test process becomes a second client of the same display and asks for the text as another
// program would. An X selection is served by its owner, so the probe must still be running when it
// is read.
TEST(ShellServices, TheClipboardWriteReachesTheDesktopClipboard) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  write_page(dir, R"JS(
await invoke('clipboard_write_text', { text: 'Song – “Title” ♪ <b>' });
say('copied');
)JS");
  Process p({probe_path()}, env_for(x, dir));
  ASSERT_TRUE(p.wait_for("SAY main copied")) << p.output();
  // GTK opens its display during initialisation, so the variable and the choice of backend must
  // both be set before gtk_init_check. Allowing only x11 keeps GDK from picking a Wayland session.
  setenv("DISPLAY", x.display().c_str(), 1);
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Waits for the owner's answer and returns a newly allocated string, or null if there is no
  // text; the caller frees it with g_free.
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Song – “Title” ♪ <b>");
  g_free(text);
}

// With 4 workers the page opens 5 boxes: DIALOG 1 to 4 are 'More 0' to 'More 3', and DIALOG 5 is
// 'Update'. Only then does it ask for the echo, so if each open box kept a worker the echo would
// never be answered.
TEST(ShellServices, OpenMessageBoxesHoldNoWorkerAndNameTheirButtons) {
  gui_environment();
  Xvfb x;
  TempDir dir;
  // More boxes open at once than there are task workers; a task command still answers.
  write_page(dir, R"JS(
const workers = await invoke('probe_workers');
const others = [];
for (let i = 0; i < workers; i++)
  others.push(invoke('plugin:dialog|message', { message: { title: 'More ' + i, message: 'Box', buttons: 'YesNo' } }));
// The newest modal box takes the input.
const asked = invoke('plugin:dialog|message', { message: { title: 'Update', message: 'Version 2 is out.',
  kind: 'warning', buttons: { ok: 'Download', cancel: 'Later' } } });
say('echo ' + JSON.stringify(await invoke('probe_slow_echo', { value: workers })));
say('asked ' + await asked);
say('other ' + await others[workers - 1]);
)JS");
  Process p({probe_path()}, env_for(x, dir));
  json workers = p.line_json("SAY main echo ");
  ASSERT_TRUE(workers.is_number()) << p.output();
  const int n = workers.get<int>();
  json box = p.line_json("DIALOG " + std::to_string(n + 1) + " ");
  ASSERT_TRUE(box.is_object()) << p.output();
  EXPECT_EQ(box["title"], "Update");
  EXPECT_EQ(box["text"], "Version 2 is out.");
  EXPECT_EQ(box["type"], "warning");  // the kind given is kept
  std::vector<std::string> labels;
  for (const auto& b : box["buttons"]) labels.push_back(b["label"]);
  // The cancel button comes first, whatever the order in the request, so Download is index 1
  // below.
  EXPECT_EQ(labels, (std::vector<std::string>{"Later", "Download"}));
  unsigned long xid = box["xid"];
  // Several boxes are open and may overlap; raised, this one gets the click.
  xdotool(x.display(), {"windowraise", std::to_string(xid)});
  auto [bx, by] = window_origin(x.display(), xid);
  const json& download = box["buttons"][1];
  xdotool(x.display(), {"mousemove", std::to_string(bx + download["x"].get<int>() + download["w"].get<int>() / 2),
              std::to_string(by + download["y"].get<int>() + download["h"].get<int>() / 2)});
  xdotool(x.display(), {"click", "1"});
  EXPECT_TRUE(p.wait_for("SAY main asked true")) << p.output();
  // Dialogs are counted from 1 and the page's loop from 0, so DIALOG n is titled 'More n-1', the
  // box whose answer the page awaits last.
  json other = p.line_json("DIALOG " + std::to_string(n) + " ");
  ASSERT_TRUE(other.is_object()) << p.output();
  EXPECT_EQ(other["title"], "More " + std::to_string(n - 1));
  EXPECT_EQ(other["type"], "question");  // a question without a kind of its own
  xdotool(x.display(), {"windowraise", std::to_string(other["xid"].get<unsigned long>())});
  // Keys go to the window with the input focus, so the box needs it before Escape is sent. The
  // page then gets false, not null.
  xdotool(x.display(), {"windowfocus", "--sync", std::to_string(other["xid"].get<unsigned long>())});
  xdotool(x.display(), {"key", "Escape"});
  EXPECT_TRUE(p.wait_for("SAY main other false")) << p.output();
}
