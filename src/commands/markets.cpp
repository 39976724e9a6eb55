/*
 * Fetches the day's markets with the user's stored key and lets the user change that key. Both
 * commands share one setting: markets_key writes it after checking, and markets_today reads it
 * again on each call, so a new key takes effect without a restart.
 */
#include "commands/markets.h"

#include <algorithm>

#include "commands/table.h"
#include "settings/settings.h"
#include "util/text.h"

namespace commands {

namespace {

constexpr const char* KEY_SETTING = "twelveDataKey";
constexpr size_t KEY_LIMIT = 100;

util::Result<void> stored(std::optional<std::string> error) {
  if (error) return util::Err{*error};
  return {};
}

}  // namespace

util::Result<markets::Today> markets_today(markets::Markets& markets, settings::Settings& settings) {
  // A value that is not a text counts as no key, and the request is still made without one.
  nlohmann::json stored_key = settings.get(KEY_SETTING);
  std::optional<std::string> key;
  if (stored_key.is_string()) key = stored_key.get<std::string>();
  auto outcome = markets.today(std::move(key));
  if (auto* problem = std::get_if<markets::Problem>(&outcome)) return util::Err{problem->message()};
  return std::get<markets::Today>(std::move(outcome));
}

util::Result<void> markets_key(markets::Markets& markets, settings::Settings& settings, std::optional<std::string> key) {
  const std::string trimmed = key ? std::string(util::trim(*key)) : std::string();
  // A missing, empty or blank key removes the stored one, without a trial.
  if (trimmed.empty()) return stored(settings.set(KEY_SETTING, nullptr));
  const bool plain = std::all_of(trimmed.begin(), trimmed.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  // Exactly 100 characters pass and 101 are refused, before the key is tried.
  if (trimmed.size() > KEY_LIMIT || !plain) return util::Err{"bad-key: a Twelve Data key is letters and numbers only"};
  auto outcome = markets.try_key(trimmed);
  // Only a BadKey answer keeps the key from being stored; after any other problem it is stored all
  // the same.
  if (auto* problem = std::get_if<markets::Problem>(&outcome); problem && problem->kind == markets::Problem::BadKey)
    return util::Err{problem->message()};
  return stored(settings.set(KEY_SETTING, trimmed));
}

void register_market_commands(Table& t) {
  t.pool("markets_key", markets_key, state<markets::Markets>("markets"), state<settings::Settings>("settings"),
         arg<std::optional<std::string>>("key"));
  t.pool("markets_today", markets_today, state<markets::Markets>("markets"), state<settings::Settings>("settings"));
}

}  // namespace commands
