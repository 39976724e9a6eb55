/*
 * Turns playback commands into engine calls: transport commands each send one message, while
 * volume, balance and equalizer call the engine directly. The engine is the shared state here, and
 * the settings store is touched by the equalizer command alone. Output routes, sound modes and the
 * TV check answer fixed empty values, so the front end can call them without a special case.
 */
#include "commands/playback.h"

#include <stdexcept>

#include "audio/eqf.h"
#include "commands/eq_args.h"
#include "commands/file_write.h"
#include "commands/table.h"
#include "settings/settings.h"

namespace commands {

namespace {

// One body serves both JSON types; the ordered one keeps the keys in the order they are assigned
// here.
template <class J>
void route_json(J& j, const Route& r) {
  j = J::object();
  j["airplay"] = r.airplay;
  j["name"] = r.name;
  j["tv"] = r.tv;
  j["detail"] = r.detail;
}

}  // namespace

void to_json(nlohmann::json& j, const Route& r) { route_json(j, r); }
void to_json(nlohmann::ordered_json& j, const Route& r) { route_json(j, r); }

using audio::engine::Cmd;
using audio::engine::Engine;

void queue_play(Engine& engine, uint64_t id) { engine.send(Cmd{Cmd::Jump{id}}); }
void play(Engine& engine) { engine.send(Cmd{Cmd::Play{}}); }
void pause(Engine& engine) { engine.send(Cmd{Cmd::Pause{}}); }
void stop(Engine& engine) { engine.send(Cmd{Cmd::Stop{}}); }
void skip(Engine& engine, int32_t by) { engine.send(Cmd{Cmd::Skip{by}}); }
void seek(Engine& engine, double seconds) { engine.send(Cmd{Cmd::Seek{seconds}}); }
void set_volume(Engine& engine, float volume) { engine.set_volume(volume); }
void set_balance(Engine& engine, float balance) { engine.set_balance(balance); }
audio::engine::Snapshot snapshot(Engine& engine) { return engine.snapshot(); }

util::Result<void> eq_set(Engine& engine, settings::Settings& settings, audio::eq::Settings eq, bool save) {
  // Applied before the save is considered, so the sound changes even when storing fails or is not
  // asked for.
  engine.set_eq(eq);
  if (!save) return {};
  // The limited values are stored: a gain of 15 dB is saved as 12. An error text here means
  // failure, and an empty optional means success.
  if (auto err = settings.set("eq", nlohmann::json(eq.clamped()))) return util::Err{*err};
  return {};
}

Route output_route() { return {}; }
std::string next_sound_mode() { return ""; }
std::string tv_check() { return ""; }
void airplay_picker() {}

void eq_export(std::string path, std::vector<audio::eq::Preset> presets) {
  // Through a new file renamed over the old, so a failed export leaves the old file whole.
  auto written = write_replacing(path, audio::eq::eqf::write(presets));
  // The command returns nothing, so the failure is reported by throwing, with the path and the
  // reason in the text.
  if (!written) throw std::runtime_error("Could not save " + path + ": " + written.error());
}

void register_playback_commands(Table& t) {
  // One descriptor of the engine argument is shared by the registrations below; the argument names
  // are the keys the front end must send.
  const auto engine = state<Engine>("engine");
  t.main("queue_play", queue_play, engine, arg<uint64_t>("id"));
  t.main("play", play, engine);
  t.main("pause", pause, engine);
  t.main("stop", stop, engine);
  t.main("skip", skip, engine, arg<int32_t>("by"));
  t.main("seek", seek, engine, arg<double>("seconds"));
  t.main("set_volume", set_volume, engine, arg<float>("volume"));
  t.main("set_balance", set_balance, engine, arg<float>("balance"));
  t.main("snapshot", snapshot, engine);
  t.main("eq_set", eq_set, engine, state<settings::Settings>("settings"), arg<audio::eq::Settings>("eq"),
         arg<bool>("save"));
  t.main("output_route", output_route);
  t.main("next_sound_mode", next_sound_mode);
  t.main("airplay_picker", airplay_picker);
  t.task("tv_check", tv_check);
  t.task("eq_export", eq_export, arg<std::string>("path"), arg<std::vector<audio::eq::Preset>>("presets"));
}

}  // namespace commands
