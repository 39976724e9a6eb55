// The front end's commands that start, steer and observe playback, and the equalizer's
// "eq_set" and "eq_export". Each is a thin layer over the engine handle: it sends one
// message or calls one engine operation and answers at once; what then happens reaches
// the windows through the next "engine" event.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine.h"
#include "audio/eq.h"
#include "audio/snapshot.h"
#include "util/result.h"

namespace settings {
class Settings;
}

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

// Messages to the control thread; each answers at once (a message the engine can no
// longer take is dropped).
void queue_play(audio::engine::Engine& engine, uint64_t id);
void play(audio::engine::Engine& engine);
void pause(audio::engine::Engine& engine);  // pauses when playing, resumes when paused
void stop(audio::engine::Engine& engine);
void skip(audio::engine::Engine& engine, int32_t by);
void seek(audio::engine::Engine& engine, double seconds);
// Stored limited to 0..1 and -1..1.
void set_volume(audio::engine::Engine& engine, float volume);
void set_balance(audio::engine::Engine& engine, float balance);
audio::engine::Snapshot snapshot(audio::engine::Engine& engine);

// Applies the settings (limited to -12..12 dB) to the engine; with `save`, stores them
// under the setting "eq" afterwards, answering the store's error text when that fails.
util::Result<void> eq_set(audio::engine::Engine& engine, settings::Settings& settings, audio::eq::Settings eq,
                          bool save);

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
