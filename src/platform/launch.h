// Handing work to the desktop: showing a file in the file manager, opening a web page.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// What the desktop offers; the program's own one is `system_launcher()`, tests record calls.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Asks the file manager to show the item (a file: URI) selected in its folder.
  virtual util::Result<void> show_items(const std::string& uri) = 0;
  // Opens a URI with the desktop's default handler for it.
  virtual util::Result<void> open_uri(const std::string& uri) = 0;
};

// The session's file manager over D-Bus (org.freedesktop.FileManager1) and GIO's default
// handlers. Calls block until the desktop has answered.
Launcher& system_launcher();

// Shows the file or folder in the file manager; when no file manager answers, opens the
// folder that holds it. "that file is not there any more" when the path does not exist
// (symbolic links followed); only a failure to open the folder is an error after that.
util::Result<void> reveal(Launcher& launcher, std::string_view path);

// Opens a web page in the default browser. Only http and https addresses are opened:
// anything else could start a program ("Only web addresses can be opened.").
util::Result<void> open_url(Launcher& launcher, std::string_view address);

}  // namespace platform
