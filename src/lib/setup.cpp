#include "lib/setup.h"

#include <glib.h>

#include "commands/shell.h"
#include "lib/startup.h"
#include "radio/browser_api_directory.h"
#include "settings/settings.h"

namespace korv_lib {

std::optional<std::filesystem::path> data_folder() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return std::nullopt;
  return std::filesystem::path(base) / "kOrv";
}

util::Result<void> setup(commands::App& app) {
  auto folder = data_folder();
  if (!folder) return util::Err{"the application support folder cannot be determined"};
  app.manage(std::shared_ptr<settings::Settings>(settings::Settings::load(*folder / "settings.json")));
  app.manage(std::make_shared<radio::browser_api::Directory>(*folder / "radio-servers.json"));
  return {};
}

void on_window_event(commands::App& app, std::string_view label, WindowEvent event) {
  if (label != "main") return;
  if (event == WindowEvent::Destroyed) {
    app.run_exit_hooks();
    app.exit(0);
  }
}

void on_links_opened(commands::App& app, const std::vector<std::string>& links) {
  auto link = pick_link(links);
  if (!link) return;
  {
    std::lock_guard lock(commands::PENDING_LINK.mutex);
    commands::PENDING_LINK.link = *link;
  }
  app.emit("open-link", *link);
}

void on_exit_requested(commands::App& app) { app.run_exit_hooks(); }

}  // namespace korv_lib
