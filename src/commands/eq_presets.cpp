#include "commands/eq_presets.h"

#include <stdexcept>

#include "audio/eqf.h"
#include "commands/table.h"
#include "util/fs.h"
#include "util/text.h"

namespace commands {

using audio::eq::Preset;
using library::Library;
using library::db::Db;

namespace {

bool is_builtin_name(std::string_view name, const std::vector<Preset>& builtin) {
  const std::string lower = util::ascii_lower(name);
  for (const auto& p : builtin) {
    if (util::ascii_lower(p.name) == lower) return true;
  }
  return false;
}

// An EQ library file holds 268 bytes a preset: this allows some fifteen thousand, far more
// than any real one, and keeps a huge file from filling memory.
constexpr size_t MAX_EQF_BYTES = 4 << 20;

}  // namespace

std::vector<Preset> eq_presets(Library& library) {
  auto all = audio::eq::builtin();
  auto saved = library.eq_presets();
  all.insert(all.end(), saved.begin(), saved.end());
  return all;
}

void eq_preset_save(Library& library, Preset preset) {
  const std::string name(util::trim(preset.name));
  if (is_builtin_name(name, audio::eq::builtin())) {
    throw std::runtime_error("\u201c" + name + "\u201d is one of Vantu Radio's own presets. Pick another name.");
  }
  library.edit_lists([&](Db& db) { db.save_eq_preset(preset); });
}

void eq_preset_delete(Library& library, std::string name) {
  library.edit_lists([&](Db& db) { db.delete_eq_preset(name); });
}

uint64_t eq_import(Library& library, std::string path) {
  // Opened without blocking and only as a regular file, so a named pipe or a device
  // never holds the worker.
  auto bytes = util::read_regular_file(path, MAX_EQF_BYTES);
  if (!bytes) throw std::runtime_error("Could not read " + path + ": " + bytes.error());
  const auto presets = audio::eq::eqf::read(*bytes);
  const auto builtin = audio::eq::builtin();
  library.edit_lists([&](Db& db) {
    for (auto p : presets) {
      if (is_builtin_name(p.name, builtin)) p.name += " (imported)";
      const auto safe = audio::eq::Settings{true, p.preamp, p.bands}.clamped();
      p.preamp = safe.preamp;
      p.bands = safe.bands;
      db.save_eq_preset(p);
    }
  });
  return presets.size();
}

void register_eq_preset_commands(Table& t) {
  t.task("eq_presets", eq_presets, state<Library>("library"));
  t.task("eq_preset_save", eq_preset_save, state<Library>("library"), arg<Preset>("preset"));
  t.task("eq_preset_delete", eq_preset_delete, state<Library>("library"), arg<std::string>("name"));
  t.task("eq_import", eq_import, state<Library>("library"), arg<std::string>("path"));
}

}  // namespace commands
