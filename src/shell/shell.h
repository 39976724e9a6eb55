// The GTK + WebKitGTK layer: the application, its windows by label, the command bridge,
// events, binary channels and the private URL schemes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app.h"
#include "commands/table.h"
#include "lib/assets.h"
#include "lib/setup.h"
#include "util/result.h"

namespace shell {

// One answer of a private scheme.
struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are set
  std::string body;
};
// Answers a request from its path (percent-encoded as it arrived, without the query).
using SchemeHandler = std::function<SchemeResponse(commands::App& app, const std::string& path)>;
// Answers later: `respond` may be called from any thread, exactly once.
using AsyncSchemeHandler = std::function<void(commands::App& app, const std::string& path,
                                              std::function<void(SchemeResponse)> respond)>;

struct Scheme {
  std::string name;
  SchemeHandler now;  // one of the two
  AsyncSchemeHandler later;
};

struct WindowSpec {
  std::string label;
  std::string page;  // "index.html" or "index.html#<label>"
  std::string title;
  int width = 800;   // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool decorations = true;
  std::optional<std::pair<int, int>> min_size;  // minimum inner size of a resizable window
  std::optional<std::pair<int, int>> position;  // outer position before the first show; none:
                                                // the window manager places it ((0, 0) without one)
  bool maximizable = true;  // false: the window manager offers no maximize
};

struct Options {
  // The front end's files by path ("/index.html").
  std::function<std::optional<korv_lib::Asset>(std::string_view path)> assets;
  const commands::Table* commands = nullptr;
  std::string icon_png;  // the window icon
  std::vector<Scheme> schemes;
  WindowSpec main_window;
  std::function<util::Result<void>(commands::App&)> setup;
  std::function<void(commands::App&, std::string_view label, korv_lib::WindowEvent)> on_window_event;
  std::function<void(commands::App&, const std::vector<std::string>& links)> on_links_opened;
  std::function<void(commands::App&)> on_exit_requested;
  // Called when a window's page has finished loading (tests).
  std::function<void(commands::App&, std::string_view label)> on_page_loaded;
};

// Builds the application and runs the event loop; ends the process. A second launch hands
// its arguments (links) to the running instance and ends with its answer.
[[noreturn]] void run(int argc, char** argv, Options options);

// Opens and shows a window of the program (main thread); false when one with that label
// exists. Windows are reached through `App::window_system()` once open.
bool open_window(commands::App& app, const WindowSpec& window_def);

// Runs a script as the body of an async function in the top frame of a window's page (main
// thread, the page's own world); `done` receives the result as JSON text, or "error: ..." (tests).
void evaluate(commands::App& app, std::string_view label, const std::string& script,
              std::function<void(std::string)> done);

// Writes the visible part of a window's page, as WebKit draws it, into a PNG file (main
// thread); `done` receives "" or the failure's text (tests).
void snapshot(commands::App& app, std::string_view label, const std::string& png_path,
              std::function<void(std::string)> done);

}  // namespace shell
