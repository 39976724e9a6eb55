#include "app/options.h"

#include <memory>

#include "commands/visualizers.h"
#include "lib/command_table.h"
#include "lib/schemes.h"
#include "lib/setup.h"
#include "library/library.h"
#include "radio/favicon.h"
#include "skins/skins.h"
#include "util/bounded_pool.h"

namespace korv {

namespace {

namespace schemes = korv_lib::schemes;

shell::SchemeResponse to_shell(schemes::Response r) { return {r.status, std::move(r.headers), std::move(r.body)}; }

// The four private schemes, registered in this order. Each is a thin adapter over its pure
// handler; a subsystem that is not running yet leaves its service empty (404 answers).
std::vector<shell::Scheme> private_schemes() {
  std::vector<shell::Scheme> out;
  out.push_back({"art",
                 [](commands::App& app, const std::string& path) {
                   schemes::ArtLookup lookup;
                   if (auto library = app.state<library::Library>())
                     lookup = [library](std::string_view key) { return library->art(key); };
                   return to_shell(schemes::art(path, lookup));
                 },
                 nullptr});
  out.push_back({"favicon", nullptr,
                 [](commands::App&, const std::string& path, std::function<void(shell::SchemeResponse)> respond) {
                   // Logos may have to be fetched first, so they are answered on a small
                   // pool of their own; a request it cannot take answers 404 at once (the
                   // page shows no logo), so a burst of requests starts no thread each.
                   // The pool is never destroyed: leaving never waits on a slow fetch.
                   static auto* pool = new util::BoundedPool(4, 64);
                   std::optional<std::filesystem::path> folder;
                   if (auto data = korv_lib::data_folder()) folder = *data / "favicons";
                   auto address = schemes::favicon_address(path);
                   auto shared = std::make_shared<std::function<void(shell::SchemeResponse)>>(std::move(respond));
                   const bool taken = pool->submit([folder, address, shared] {
                     std::optional<std::string> png;
                     if (folder && address) png = radio::favicon::get(*folder, *address);
                     (*shared)(to_shell(schemes::favicon_answer(std::move(png))));
                   });
                   if (!taken) (*shared)(to_shell(schemes::favicon_answer(std::nullopt)));
                 }});
  out.push_back({"skin",
                 [](commands::App& app, const std::string& path) {
                   schemes::SkinLookup lookup;
                   if (auto skins = app.state<skins::Skins>())
                     lookup = [skins](std::string_view part) { return skins->file(part); };
                   return to_shell(schemes::skin(path, lookup));
                 },
                 nullptr});
  out.push_back({"vis",
                 [](commands::App& app, const std::string& path) {
                   // Both folders are listed afresh for every request: a package installed
                   // a moment ago is served at once, a removed one is gone.
                   return to_shell(schemes::vis(path, commands::vis_resolver(commands::vis_dirs(app))));
                 },
                 nullptr});
  return out;
}

}  // namespace

shell::Options options(std::function<std::optional<korv_lib::Asset>(std::string_view)> assets, std::string icon_png) {
  shell::Options o;
  o.assets = std::move(assets);
  o.commands = &korv_lib::command_table();
  o.icon_png = std::move(icon_png);
  o.schemes = private_schemes();
  const auto& m = korv_lib::MAIN_WINDOW;
  o.main_window = {m.label, m.url, m.title, m.width, m.height, m.resizable, m.decorations};
  o.main_window.maximizable = m.maximizable;
  o.setup = korv_lib::setup;
  o.on_window_event = korv_lib::on_window_event;
  o.on_links_opened = korv_lib::on_links_opened;
  o.on_exit_requested = korv_lib::on_exit_requested;
  return o;
}

}  // namespace korv
