// Playing a station: the current station, "play_station" with its backup lookup, the
// station of a typed address ("radio_manual") and "tv_state".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/snapshot.h"
#include "radio/browser_api.h"
#include "util/result.h"

namespace settings {
class Settings;
}

namespace commands {

class App;
class Table;

// The station most recently started by play_station; replaced by every call, never cleared.
struct CurrentStation {
  std::mutex mutex;
  std::optional<radio::browser_api::Station> station;  // guarded by mutex
};
extern CurrentStation CURRENT_STATION;

// The address a station plays: `url_resolved` when not empty, else `url`.
std::string primary_address(const radio::browser_api::Station& station);

// More addresses for a station from a name search of the directory: of the stations whose
// trimmed name equals `name` trimmed (ASCII case ignored) and, when `countrycode` is not
// empty, whose country code is the same (ASCII case ignored), in list order, each one's
// resolved address (or else its listed one) and then its listed one; empty texts skipped,
// at most 8.
std::vector<std::string> backup_addresses(std::string_view name, std::string_view countrycode,
                                          const std::vector<radio::browser_api::Station>& found);

// "radio_manual": the station of an address typed by the user. Errors: "That doesn't look
// like a web address", "Station addresses start with http:// or https://".
util::Result<radio::browser_api::Station> radio_manual(std::string url, std::string name);

// Plays the station: makes it the current station, gives the engine its first backup
// (the listed address when the resolved one is played), replaces the queue with its stream
// and, for a directory station, starts a thread that reports the play to the directory and
// collects more addresses of same-named stations of the same country. Returns at once;
// failures show in the engine's state. Any thread (the alarm calls it from its own).
void play_station(App& app, radio::browser_api::Station station);

// What the TV view shows: the playback snapshot, the current station and the visualizer.
struct TvState {
  audio::engine::Snapshot now;
  std::optional<radio::browser_api::Station> station;
  nlohmann::json visualizer;  // the setting "visualizer" when it is a text, else null
};
// Keys "now", "station" (null when none), "visualizer", in this order.
void to_json(nlohmann::json& j, const TvState& s);
void to_json(nlohmann::ordered_json& j, const TvState& s);

// "tv_state". Main thread; takes the engine's state lock and the current station's briefly.
TvState tv_state(audio::engine::Engine& engine, settings::Settings& settings);

// "play_station", "radio_manual", "tv_state".
void register_play_station_commands(Table& table);

}  // namespace commands
