/*
 * Opens the secondary windows and answers where windows and screens are. Each open command first
 * looks for a window with its label and, if there is one, only shows and focuses it; otherwise it
 * fills in a WindowSpec and has the window system build it. The equalizer has its own path because
 * it is placed against the player and has a fixed size, while the other windows share
 * open_docking. The rectangle helpers feed both placement here and the docking code, folding and
 * minimising elsewhere.
 */
#include "windows/windows.h"

#include <algorithm>
#include <string>

#include "commands/pcm.h"
#include "library/library.h"

namespace windows {

namespace {

constexpr const char* TITLE_PLAYLIST = "Vantu Radio Playlist";
constexpr const char* TITLE_LIBRARY = "Vantu Radio Library";
constexpr const char* TITLE_RADIO = "Vantu Radio Stations";
constexpr const char* TITLE_VISUALIZER = "Vantu Radio Visualizer";

dock::Rect to_rect(const Monitor& m) { return {m.x, m.y, m.w, m.h}; }

// An open window is brought forward as it stands; a failed show skips the focus.
util::Result<void> bring_forward(WindowSystem& ws, const Handle& w) {
  if (auto r = ws.show(w); !r) return r;
  return ws.focus(w);
}

}  // namespace

// Used when a window is built and again when shade unfolds it, so both give the same minimum.
std::optional<Size> min_inner_size(std::string_view label) {
  if (label == "playlist") return Size{550, 232};
  if (label == "library" || label == "radio") return Size{620, 320};
  return std::nullopt;
}

util::Result<dock::Rect> rect(commands::App& app, const Handle& w) {
  WindowSystem& ws = app.window_system();
  // Positions and sizes arrive in logical pixels already; the scale factor is read only
  // so that a window whose factor cannot be read counts as unreadable.
  auto scale = ws.scale_factor(w);
  if (!scale) return util::Err{scale.error()};
  auto pos = ws.outer_position(w);
  if (!pos) return util::Err{pos.error()};
  auto size = ws.outer_size(w);
  if (!size) return util::Err{size.error()};
  return dock::Rect{pos->x, pos->y, size->w, size->h};
}

std::vector<std::pair<Handle, dock::Rect>> rects(commands::App& app) {
  std::vector<std::pair<Handle, dock::Rect>> out;
  for (std::string_view label : WINDOW_LABELS) {
    auto w = app.window_system().find(label);
    if (!w) continue;
    // Windows that are closed or unreadable leave no gap, so an index into the result is not an
    // index into WINDOW_LABELS; callers identify a window by its handle's label.
    if (auto r = rect(app, *w)) out.emplace_back(*w, *r);
  }
  return out;
}

std::vector<dock::Rect> screens(commands::App& app) {
  std::vector<dock::Rect> out;
  auto list = app.window_system().monitors();
  // With an empty list, fit leaves a window at its recorded place.
  if (!list) return out;
  for (const Monitor& m : *list) out.push_back(to_rect(m));
  return out;
}

std::optional<dock::Rect> main_screen(commands::App& app) {
  auto primary = app.window_system().primary_monitor();
  // Two separate cases end here: the query failed, or it succeeded and named no primary monitor.
  if (!primary || !*primary) return std::nullopt;
  return to_rect(**primary);
}

util::Result<void> open_eq(commands::App& app) {
  WindowSystem& ws = app.window_system();
  if (auto w = ws.find("eq")) return bring_forward(ws, *w);

  // The player's rectangle; without one, a player-sized place at (200, 200).
  dock::Rect m{200, 200, 550, 232};
  if (auto main = ws.find("main"))
    if (auto r = rect(app, *main)) m = *r;

  auto primary = ws.primary_monitor();
  if (!primary) return util::Err{primary.error()};
  bool below = true;
  // With a 232 px high player at y 200 on a 1080 px screen at 0, the bottom is 432 and 664 fits,
  // so the equalizer goes below. At y 700 it would reach 1164, so it goes above, at 468. Without a
  // primary monitor it stays below.
  if (*primary) below = m.bottom() + m.h <= (*primary)->y + (*primary)->h;

  WindowSpec spec;
  spec.label = "eq";
  spec.page = "index.html#eq";
  spec.title = "Vantu Radio Equalizer";
  spec.inner = {550, 232};
  spec.position = Point{m.x, below ? m.bottom() : m.y - m.h};
  // When this window is folded, shade records that it was not resizable, so unfolding leaves its
  // size fixed.
  spec.resizable = false;
  spec.maximizable = false;
  spec.decorations = false;
  spec.accept_first_mouse = true;
  auto built = ws.build(spec);
  if (!built) return util::Err{built.error()};
  return {};
}

std::optional<Point> under_main_group(commands::App& app, double height) {
  auto list = rects(app);
  if (list.empty()) return std::nullopt;
  std::vector<dock::Rect> plain;
  for (const auto& [w, r] : list) plain.push_back(r);
  // Entry 0 is the first readable window in label order, which is the player whenever it is open
  // and readable.
  double bottom = plain[0].bottom();
  // The lowest edge in the group counts, not the player's own. With the player ending at 432 and a
  // docked equalizer at 664, a 348 px playlist would end at 1012 and fits a 1080 px screen at 0;
  // its x is still the player's.
  for (size_t i : dock::group(0, plain)) bottom = std::max(bottom, plain[i].bottom());
  auto primary = app.window_system().primary_monitor();
  if (!primary || !*primary) return std::nullopt;
  if (height + bottom > (*primary)->y + (*primary)->h) return std::nullopt;
  return Point{plain[0].x, bottom};
}

util::Result<Handle> open_docking(commands::App& app, std::string_view label, std::string_view title, double width,
                                  double height) {
  WindowSystem& ws = app.window_system();
  // For an open window the title and size arguments are ignored, so whatever size the user gave it
  // stays.
  if (auto w = ws.find(label)) {
    if (auto r = bring_forward(ws, *w); !r) return util::Err{r.error()};
    return *w;
  }
  WindowSpec spec;
  spec.label = std::string(label);
  spec.page = "index.html#" + std::string(label);
  spec.title = std::string(title);
  spec.inner = {width, height};
  spec.min_inner = min_inner_size(label);
  spec.resizable = true;
  spec.maximizable = true;
  spec.decorations = false;
  spec.shadow = true;
  spec.accept_first_mouse = true;
  // The other labels leave the position unset, as does a playlist that gets none here, and the
  // window system then chooses the place.
  if (label == "playlist") spec.position = under_main_group(app, height);
  return ws.build(spec);
}

util::Result<void> open_playlist(commands::App& app) {
  auto w = open_docking(app, "playlist", TITLE_PLAYLIST, 550, 348);
  if (!w) return util::Err{w.error()};
  return {};
}

util::Result<void> open_library(commands::App& app) {
  // Sent before the window is opened, so the rescan is requested even if opening fails. Without a
  // library in the app state the window still opens.
  if (auto library = app.state<library::Library>()) library->send(library::Job{library::Job::Rescan{}});
  auto w = open_docking(app, "library", TITLE_LIBRARY, 980, 600);
  if (!w) return util::Err{w.error()};
  return {};
}

util::Result<void> open_radio(commands::App& app) {
  auto w = open_docking(app, "radio", TITLE_RADIO, 900, 580);
  if (!w) return util::Err{w.error()};
  return {};
}

util::Result<void> open_visualizer(commands::App& app) {
  WindowSystem& ws = app.window_system();
  // Has to be asked before open_docking, after which the window exists in either case. Without
  // this check, each reopening of a window already there would register another hook.
  const bool existed = ws.find("visualizer").has_value();
  auto w = open_docking(app, "visualizer", TITLE_VISUALIZER, 640, 480);
  if (!w) return util::Err{w.error()};
  if (!existed) {
    // Only the new window gets the hook; frames for the label stop when it goes.
    if (auto r = ws.on_destroyed(*w, [] { commands::TAP.drop("visualizer"); }); !r) return r;
  }
  return {};
}

// "main" is not accepted: the player has no open command here, so its label ends in the error like
// an unknown one.
util::Result<void> open_labelled(commands::App& app, std::string_view label) {
  if (label == "eq") return open_eq(app);
  if (label == "playlist") return open_playlist(app);
  if (label == "library") return open_library(app);
  if (label == "radio") return open_radio(app);
  if (label == "visualizer") return open_visualizer(app);
  return util::Err{"no window called " + std::string(label)};
}

}  // namespace windows
