/*
 * Applies skin changes and keeps the Skins object, the stored settings and the windows in step. A
 * successful change alters the Skins object first, then writes the settings, then emits the state,
 * and only then reports a settings error. start_skins applies the stored choice at launch: "skin"
 * names the skin, and "look" decides whether the original look replaces it.
 */
#include "commands/skins.h"

#include <cstdio>

#include "commands/table.h"
#include "lib/resources.h"
#include "settings/settings.h"

namespace commands {

using skins::Skins;

namespace {

void emit_state(App& app, const Skins& skins) {
  // ordered_json keeps the fields in the order they are written, where plain json would sort them
  // by key.
  nlohmann::ordered_json payload(skins.state());
  app.emit("skin", payload);  // a failure to emit is ignored
}

// Settings writes in order, stopping at the first failure.
std::optional<std::string> write_settings(settings::Settings& settings,
                                          std::initializer_list<std::pair<const char*, nlohmann::json>> values) {
  for (const auto& [key, value] : values)
    if (auto error = settings.set(key, value)) return error;
  return std::nullopt;
}

}  // namespace

std::shared_ptr<Skins> start_skins(App& app, const std::filesystem::path& data_folder,
                                   std::optional<std::filesystem::path> builtin_folder) {
  if (!builtin_folder) {
    const auto resources = korv_lib::resource_folder();
    builtin_folder = resources ? *resources / "skins" / "korv-default" : std::filesystem::path("skins/korv-default");
  }
  auto skins = std::make_shared<Skins>(*builtin_folder, data_folder / "skins");
  auto settings = app.state<settings::Settings>();
  // A missing settings store reads like two null settings, which leads to the original look.
  const nlohmann::json skin = settings ? settings->get("skin") : nlohmann::json();
  const nlohmann::json look = settings ? settings->get("look") : nlohmann::json();
  if (skin.is_string()) {
    if (auto used = skins->use_skin(skin.get<std::string>()); !used)
      std::fprintf(stderr, "skin: %s\n", used.error().c_str());
  }
  // Any value but the string "classic" selects the original look, even after a skin was loaded
  // above: skin "a" with a null look still ends in the original.
  if (!(look.is_string() && look.get<std::string>() == "classic")) skins->use_original();
  return skins;
}

skins::State skin_state(Skins& skins) { return skins.state(); }

util::Result<void> skin_use(App& app, Skins& skins, settings::Settings& settings, std::optional<std::string> name) {
  std::lock_guard lock(skins.command_lock());
  // Returning here skips the settings and the event, so a skin that could not be used is not
  // stored as the choice.
  if (auto used = skins.use_skin(name); !used) return used;
  // A missing name is stored as null, which start_skins passes over because it is not a string.
  auto error = write_settings(settings, {{"skin", name ? nlohmann::json(*name) : nlohmann::json()},
                                         {"look", "classic"}});
  emit_state(app, skins);
  if (error) return util::Err{*error};
  return {};
}

util::Result<std::string> skin_add(App& app, Skins& skins, settings::Settings& settings, std::string path) {
  std::lock_guard lock(skins.command_lock());
  auto name = skins.install(path);
  if (!name) return name;
  if (auto used = skins.use_skin(name.value()); !used) return util::Err{used.error()};
  // Stores the name that install answered, not the path, since use_skin takes that name at the
  // next start.
  auto error = write_settings(settings, {{"skin", name.value()}, {"look", "classic"}});
  emit_state(app, skins);
  if (error) return util::Err{*error};
  return name;
}

util::Result<void> skin_original(App& app, Skins& skins, settings::Settings& settings) {
  std::lock_guard lock(skins.command_lock());
  skins.use_original();
  // Only "look" is written, so "skin" keeps its name and start_skins still loads that skin before
  // switching to the original look.
  auto error = write_settings(settings, {{"look", "original"}});
  emit_state(app, skins);
  if (error) return util::Err{*error};
  return {};
}

util::Result<void> skin_remove(App& app, Skins& skins, settings::Settings& settings, std::string name) {
  std::lock_guard lock(skins.command_lock());
  const uint64_t before = skins.version();
  if (auto removed = skins.remove(name); !removed) {
    // Removing the current skin switched to the built-in one before the delete failed.
    if (skins.version() != before) emit_state(app, skins);
    return removed;
  }
  std::optional<std::string> error;
  // Cleared only when the setting names the removed skin, so the next start does not ask for it;
  // removing another skin leaves the choice alone.
  if (settings.get("skin") == nlohmann::json(name)) error = settings.set("skin", nullptr);
  emit_state(app, skins);
  if (error) return util::Err{*error};
  return {};
}

void register_skin_commands(Table& t) {
  auto skins = state<Skins>("skins");
  auto store = state<settings::Settings>("settings");
  t.main("skin_state", skin_state, skins);
  t.task("skin_use", skin_use, app(), skins, store, arg<std::optional<std::string>>("name"));
  t.task("skin_add", skin_add, app(), skins, store, arg<std::string>("path"));
  t.task("skin_original", skin_original, app(), skins, store);
  t.task("skin_remove", skin_remove, app(), skins, store, arg<std::string>("name"));
}

}  // namespace commands
