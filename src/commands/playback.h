// The front end's commands that start, steer and observe playback, and the equalizer's
// "eq_set" and "eq_export". Each is a thin layer over the engine handle: it sends one
// message or calls one engine operation and answers at once; what then happens reaches
// the windows through the next "engine" event.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/eq.h"

namespace commands {

class Table;

// Where the sound goes. There is no wireless or TV output here: always not AirPlay, no
// name, not a TV, no detail.
struct Route {
  bool airplay = false;
  std::string name;
  bool tv = false;
  std::string detail;
};
void to_json(nlohmann::json& j, const Route& r);
void to_json(nlohmann::ordered_json& j, const Route& r);

Route output_route();
// No sound modes and no TV here: both answer the empty text.
std::string next_sound_mode();
std::string tv_check();
// No output picker here: does nothing.
void airplay_picker();

// Writes the presets as an EQ library file at `path`, creating or replacing it. Throws
// audio::eq::Error "Could not save {path}: {reason}".
void eq_export(std::string path, std::vector<audio::eq::Preset> presets);

// Every command of this module.
void register_playback_commands(Table& table);

}  // namespace commands
