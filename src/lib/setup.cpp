#include "lib/setup.h"

#include <glib.h>

#include <cstdlib>

#include "audio/engine.h"
#include "audio/tap.h"
#include "commands/events.h"
#include "commands/keeper.h"
#include "commands/layouts.h"
#include "commands/library_events.h"
#include "commands/pcm.h"
#include "commands/shell.h"
#include "commands/skins.h"
#include "commands/visualizers.h"
#include "lib/startup.h"
#include "markets/markets.h"
#include "radio/browser_api_directory.h"
#include "settings/settings.h"
#include "timers/timers.h"
#include "updates/updates.h"
#include "windows/drag.h"
#include "windows/shade.h"
#include "windows/tuck.h"

namespace korv_lib {

std::optional<std::filesystem::path> data_folder() {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return std::nullopt;
  return std::filesystem::path(base) / "kOrv";
}

util::Result<void> setup(commands::App& app) {
  // The tap ring: the engine's output writes what it plays, the tap thread reads it.
  auto [tap_producer, tap_consumer] = audio::ring::make<float>(audio::tap::RING_SAMPLES);
  auto engine = audio::engine::Engine::start(std::move(tap_producer));
  audio::tap::start(std::move(tap_consumer), engine, commands::TAP);
  commands::start_events(app.shared_from_this(), engine);

  auto folder = data_folder();
  if (!folder) return util::Err{"the application support folder cannot be determined"};
  app.manage(std::shared_ptr<settings::Settings>(settings::Settings::load(*folder / "settings.json")));
  app.manage(std::make_shared<markets::Markets>());
  app.manage(std::make_shared<updates::Config>(updates::default_config()));
  app.manage(commands::start_skins(app, *folder));
  app.manage(std::make_shared<visualizers::Source>(commands::default_vis_source()));
  app.manage(std::make_shared<radio::browser_api::Directory>(*folder / "radio-servers.json"));
  // The library's worker opens "korv.db" in the data folder; its status reaches the windows
  // as the event "library".
  app.manage(std::shared_ptr<library::Library>(
      library::Library::start(*folder, commands::library_status_events(app.weak_from_this()))));
  if (const char* text = std::getenv("VANTU_TEST_VOLUME")) {
    if (auto volume = parse_test_volume(text)) engine.set_volume(*volume);
  }
  app.manage(std::make_shared<audio::engine::Engine>(std::move(engine)));
  auto timers = std::make_shared<timers::Timers>(app.weak_from_this());
  app.manage(timers);
  timers->start();
  app.manage(std::make_shared<windows::Drags>());
  app.manage(std::make_shared<windows::Shades>());
  app.manage(std::make_shared<windows::Tucked>());
  // Last, once every state is registered: the queue keeper, whose save also runs on every
  // request to exit.
  commands::start_queue_keeper(app.shared_from_this());
  // The first run and the launch layout, once, while the front end starts.
  app.runtime().spawn([shared = app.shared_from_this()] { commands::open_default_layout(*shared); });
  return {};
}

void on_window_event(commands::App& app, std::string_view label, WindowEvent event) {
  if (label != "main") return;
  if (event == WindowEvent::FocusGained) windows::player_back(app);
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
