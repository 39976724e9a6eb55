/*
 * Starts a station in two steps: the engine gets the primary address and the backups already
 * known, then a detached thread searches the directory for more and hands them over under the same
 * primary address. That address is the key joining both steps, so it is worked out once and passed
 * along. The current station sits behind its own mutex, where the TV state reads it.
 */
#include "commands/play_station.h"

#include <system_error>
#include <thread>

#include "audio/engine.h"
#include "commands/app.h"
#include "commands/table.h"
#include "radio/browser_api_directory.h"
#include "settings/settings.h"
#include "url/url.h"
#include "util/text.h"

namespace commands {

using radio::browser_api::Station;

CurrentStation CURRENT_STATION;

std::string primary_address(const Station& station) {
  return station.url_resolved.empty() ? station.url : station.url_resolved;
}

std::vector<std::string> backup_addresses(std::string_view name, std::string_view countrycode,
                                          const std::vector<Station>& found) {
  constexpr size_t MAX = 8;
  // Names and country codes are lowered on both sides of the comparison, so "Radio One " matches
  // "radio one".
  const std::string wanted = util::ascii_lower(util::trim(name));
  const std::string country = util::ascii_lower(countrycode);
  std::vector<std::string> out;
  for (const auto& s : found) {
    if (util::ascii_lower(util::trim(s.name)) != wanted) continue;
    if (!country.empty() && util::ascii_lower(s.countrycode) != country) continue;
    for (const std::string* address : {&(s.url_resolved.empty() ? s.url : s.url_resolved), &s.url}) {
      if (address->empty()) continue;
      out.push_back(*address);
      // The limit counts addresses, not stations: with two addresses each, the fourth match fills
      // the list and a fifth is not looked at.
      if (out.size() == MAX) return out;
    }
  }
  return out;
}

namespace {

// The backup lookup of one started directory station; runs on a thread of its own.
void look_up_backups(const std::shared_ptr<App>& app, const std::string& id, const std::string& name,
                     const std::string& countrycode, const std::string& primary) {
  std::vector<std::string> addresses;
  if (auto directory = app->state<radio::browser_api::Directory>()) {
    directory->count_click(id);
    auto found = directory->stations("name", std::string(util::trim(name)), 0);
    // A failed search leaves the list empty, and the call below still runs to mark the backups as
    // complete.
    if (found) addresses = backup_addresses(name, countrycode, found.value());
  }
  if (auto engine = app->state<audio::engine::Engine>()) engine->add_backups(primary, addresses, true);
}

}  // namespace

void play_station(App& app, Station station) {
  {
    std::lock_guard hold(CURRENT_STATION.mutex);
    // Set before the engine is told, so a reader can briefly see the new station beside the old
    // playback.
    CURRENT_STATION.station = station;
  }
  const std::string primary = primary_address(station);
  std::vector<std::string> first;
  // With listed address A and resolved address B, B is played and A becomes the first backup. When
  // nothing was resolved, A is the primary and this list stays empty.
  if (!station.url.empty() && station.url != primary) first.push_back(station.url);
  // A manual station gets no directory lookup, so its first backups are also its last; passing
  // this as the flag tells the engine that no more will come.
  const bool manual = station.is_manual();

  auto engine = app.state<audio::engine::Engine>();
  if (engine) {
    // Before the queue changes, so the player finds the backups when it starts.
    engine->add_backups(primary, first, manual);
    engine->send(audio::engine::Cmd{audio::engine::Cmd::Replace{{playlist::model::Song::radio(station.name, primary)}, 0}});
  }
  if (manual) return;

  try {
    // The thread holds a shared pointer to the app and copies of the station's texts, since it can
    // outlive this call and its argument.
    std::thread([app = app.shared_from_this(), id = station.stationuuid, name = station.name,
                 country = station.countrycode, primary] {
      try {
        look_up_backups(app, id, name, country, primary);
      } catch (...) {
        // A failed lookup only leaves fewer backups; the list is complete either way.
        if (auto e = app->state<audio::engine::Engine>()) e->add_backups(primary, {}, true);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the station plays with its first backups only.
    if (engine) engine->add_backups(primary, {}, true);
  }
}

util::Result<Station> radio_manual(std::string url, std::string name) {
  std::optional<url::Url> parsed;
  try {
    parsed = url::Url::parse(util::trim(url));
  } catch (const url::ParseError&) {
    return util::Err{"That doesn't look like a web address"};
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return util::Err{"Station addresses start with http:// or https://"};
  // The station gets the parsed address, not the text as typed; the name is passed on unchanged.
  return Station::manual(parsed->href(), name);
}

namespace {
template <class J>
void tv_json(J& j, const TvState& s) {
  j = J::object();
  j["now"] = s.now;
  j["station"] = s.station ? J(*s.station) : J(nullptr);
  j["visualizer"] = s.visualizer;
}
}  // namespace

void to_json(nlohmann::json& j, const TvState& s) { tv_json(j, s); }
void to_json(nlohmann::ordered_json& j, const TvState& s) { tv_json(j, s); }

TvState tv_state(audio::engine::Engine& engine, settings::Settings& settings) {
  TvState out;
  // Taken before the station's mutex is locked, so that mutex is not held while waiting for the
  // engine.
  out.now = engine.snapshot();
  std::lock_guard hold(CURRENT_STATION.mutex);
  out.station = CURRENT_STATION.station;
  nlohmann::json visualizer = settings.get("visualizer");
  // A missing or non-text setting leaves the field at its default, null.
  if (visualizer.is_string()) out.visualizer = std::move(visualizer);
  return out;
}

void register_play_station_commands(Table& t) {
  t.main("play_station", play_station, app(), arg<Station>("station"));
  t.main("radio_manual", radio_manual, arg<std::string>("url"), arg<std::string>("name"));
  t.main("tv_state", tv_state, state<audio::engine::Engine>("engine"), state<settings::Settings>("settings"));
}

}  // namespace commands
