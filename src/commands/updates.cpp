/*
 * Decides whether an update check is due, runs it, and reports the outcome with the running
 * version and the automatic setting. The settings hold the state between calls: a check reads the
 * last time from them and stores a new one after success. Downloads go through the accepted
 * prefixes before the launcher opens them.
 */
#include "commands/updates.h"

#include "commands/table.h"
#include "lib/setup.h"
#include "platform/launch.h"
#include "settings/settings.h"

namespace commands {

namespace {

// Compared with > on whole seconds, so 71,999 elapsed is not yet due and 72,000 is.
constexpr int64_t DUE_AFTER = 71'999;  // seconds: a check is due after 20 hours

// One body for both JSON types keeps their keys the same; the insertion order shows only in the
// ordered one.
template <class J>
void check_json(J& j, const UpdateCheck& c) {
  j = J::object();
  if (c.update)
    j["update"] = *c.update;
  else
    j["update"] = nullptr;
  j["auto"] = c.auto_check;
  j["current"] = c.current;
}

int64_t now_seconds(const updates::Config& config) {
  if (config.now) return config.now();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? s : 0;
}

}  // namespace

void to_json(nlohmann::json& j, const UpdateCheck& c) { check_json(j, c); }
void to_json(nlohmann::ordered_json& j, const UpdateCheck& c) { check_json(j, c); }

util::Result<UpdateCheck> update_check(settings::Settings& settings, const updates::Config& config, bool force) {
  UpdateCheck out;
  nlohmann::json stored_auto = settings.get("updateAuto");
  // A missing or non-boolean setting counts as on.
  out.auto_check = stored_auto.is_boolean() ? stored_auto.get<bool>() : true;
  out.current = korv_lib::VERSION;
  nlohmann::json checked = settings.get("updateChecked");
  // Zero stands for never checked, which makes a check due at once.
  int64_t last = 0;
  if (checked.is_number_integer()) last = checked.get<int64_t>();
  // Unsigned values above the signed range count as not integers of ours.
  if (checked.is_number_unsigned() && checked.get<uint64_t>() > uint64_t(INT64_MAX)) last = 0;

  const int64_t now = now_seconds(config);
  if (!force && !(out.auto_check && now - last > DUE_AFTER)) return out;

  auto found = updates::check(config, out.current);
  // Returning here leaves the stored time alone, so the next automatic call tries again.
  if (!found) return util::Err{found.error()};
  (void)settings.set("updateChecked", now_seconds(config));  // a failure to store is ignored
  out.update = std::move(found.value());
  return out;
}

util::Result<void> update_download(App& app, const updates::Config& config, const std::string& url) {
  auto address = updates::accepted(config.prefixes, url);
  if (!address) return util::Err{"That download isn't from Vantu Radio's own server."};
  // Opens the address that the prefix check returned, not the caller's text.
  return platform::open_url(app.launcher(), *address);
}

void register_update_commands(Table& t) {
  t.pool("update_check", update_check, state<settings::Settings>("settings"), state<updates::Config>("updates"),
         arg<bool>("force"));
  t.main("update_auto", [](settings::Settings& settings, bool on) -> util::Result<void> {
    if (auto error = settings.set("updateAuto", on)) return util::Err{*error};
    return {};
  }, state<settings::Settings>("settings"), arg<bool>("on"));
  t.task("update_download", update_download, app(), state<updates::Config>("updates"), arg<std::string>("url"));
}

}  // namespace commands
