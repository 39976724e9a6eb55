#include "commands/playback.h"

#include "audio/eqf.h"
#include "commands/eq_args.h"
#include "commands/table.h"

namespace commands {

namespace {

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

Route output_route() { return {}; }
std::string next_sound_mode() { return ""; }
std::string tv_check() { return ""; }
void airplay_picker() {}

void eq_export(std::string path, std::vector<audio::eq::Preset> presets) {
  audio::eq::eqf::export_file(path, presets);
}

void register_playback_commands(Table& t) {
  t.main("output_route", output_route);
  t.main("next_sound_mode", next_sound_mode);
  t.main("airplay_picker", airplay_picker);
  t.task("tv_check", tv_check);
  t.task("eq_export", eq_export, arg<std::string>("path"), arg<std::vector<audio::eq::Preset>>("presets"));
}

}  // namespace commands
