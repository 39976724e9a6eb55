#include "app/options.h"

#include "lib/command_table.h"
#include "lib/setup.h"

namespace korv {

shell::Options options(std::function<std::optional<korv_lib::Asset>(std::string_view)> assets, std::string icon_png) {
  shell::Options o;
  o.assets = std::move(assets);
  o.commands = &korv_lib::command_table();
  o.icon_png = std::move(icon_png);
  const auto& m = korv_lib::MAIN_WINDOW;
  o.main_window = {m.label, m.url, m.title, m.width, m.height, m.resizable, m.decorations};
  o.setup = korv_lib::setup;
  o.on_window_event = korv_lib::on_window_event;
  o.on_links_opened = korv_lib::on_links_opened;
  o.on_exit_requested = korv_lib::on_exit_requested;
  return o;
}

}  // namespace korv
