/*
 * Gives the front end a few small services: the waiting link, the settings and the file manager.
 * The link slot is a global, so its mutex is held while the link is taken and cleared as one step.
 */
#include "commands/shell.h"

#include "platform/launch.h"
#include "settings/settings.h"

namespace commands {

PendingLink PENDING_LINK;

std::optional<std::string> pending_link() {
  std::lock_guard lock(PENDING_LINK.mutex);
  std::optional<std::string> link = std::move(PENDING_LINK.link);
  // Moving from an optional leaves it holding a moved-from string, so without the reset the next
  // call would answer that string instead of null.
  PENDING_LINK.link.reset();
  return link;
}

void report(std::string, nlohmann::json) {}

std::optional<std::string> selftest(audio::engine::Engine&) { return std::nullopt; }

util::Result<void> set_setting(settings::Settings& settings, std::string key, nlohmann::json value) {
  if (auto error = settings.set(key, std::move(value))) return util::Err{*error};
  return {};
}

nlohmann::json get_setting(settings::Settings& settings, std::string key) { return settings.get(key); }

util::Result<void> reveal_file(App& app, std::string path) { return platform::reveal(app.launcher(), path); }

// Main commands run on the thread that dispatches them, so slow work would hold it up; reveal_file
// goes to a task worker instead.
void register_shell_commands(Table& t) {
  t.main("pending_link", pending_link);
  t.main("report", report, arg<std::string>("name"), arg<nlohmann::json>("data"));
  t.main("selftest", selftest, state<audio::engine::Engine>("engine"));
  t.main("set_setting", set_setting, state<settings::Settings>("settings"), arg<std::string>("key"),
         arg<nlohmann::json>("value"));
  t.main("get_setting", get_setting, state<settings::Settings>("settings"), arg<std::string>("key"));
  t.task("reveal_file", reveal_file, app(), arg<std::string>("path"));
}

}  // namespace commands
