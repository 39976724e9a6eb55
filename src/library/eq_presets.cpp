// Queries of the user's equalizer presets (`eq_presets`). The built-in presets are never
// stored; every preset read here has builtin = false.
#include <cmath>

#include "audio/eq.h"
#include "library/db.h"
#include "library/library.h"
#include "util/json.h"
#include "util/text.h"

namespace library::db {

using audio::eq::Preset;

std::vector<Preset> Db::eq_presets() {
  std::vector<Preset> out;
  auto stmt = conn_.cached("SELECT name, preamp, bands FROM eq_presets ORDER BY name COLLATE NOCASE");
  // Rows that cannot be read are left out; so is the rest after a failing step.
  try {
    while (stmt.step()) {
      if (stmt.type(0) != Statement::Type::Text || stmt.type(2) != Statement::Type::Text) continue;
      const auto preamp_type = stmt.type(1);
      if (preamp_type != Statement::Type::Real && preamp_type != Statement::Type::Integer) continue;
      auto bands = util::json::parse_or_discarded(stmt.bytes(2));
      if (!bands.is_array() || bands.size() != audio::eq::BANDS) continue;
      Preset p;
      bool ok = true;
      for (size_t i = 0; i < audio::eq::BANDS; ++i) {
        if (!bands[i].is_number()) {
          ok = false;
          break;
        }
        p.bands[i] = bands[i].get<float>();
      }
      if (!ok) continue;
      p.name = stmt.bytes(0);
      p.preamp = static_cast<float>(stmt.get_real(1));
      p.builtin = false;
      out.push_back(std::move(p));
    }
  } catch (const Error&) {
  }
  return out;
}

void Db::save_eq_preset(const Preset& preset) {
  const std::string name(util::trim(preset.name));
  if (name.empty()) throw Error("Give the preset a name");
  nlohmann::json bands = nlohmann::json::array();
  for (float b : preset.bands) {
    if (std::isfinite(b)) {
      bands.push_back(audio::eq::json_number(b));
    } else {
      bands.push_back(nullptr);  // such a row is left out when listing
    }
  }
  auto stmt = conn_.cached(
      "INSERT INTO eq_presets (name, preamp, bands) VALUES (?1, ?2, ?3)"
      " ON CONFLICT(name) DO UPDATE SET name = ?1, preamp = ?2, bands = ?3");
  stmt.bind(1, name).bind(2, static_cast<double>(preset.preamp)).bind(3, bands.dump());
  stmt.run();
}

void Db::delete_eq_preset(std::string_view name) {
  auto stmt = conn_.cached("DELETE FROM eq_presets WHERE name = ?");
  stmt.bind(1, name).run();
}

}  // namespace library::db

namespace library {

std::vector<audio::eq::Preset> Library::eq_presets() const { return read_only().eq_presets(); }

}  // namespace library
