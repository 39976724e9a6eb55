// Commands that list, save, delete and import the user's equalizer presets. The built-in
// presets are listed first and never stored; a saved preset may not take a built-in name.
// Edits run in `Library::edit_lists` (the status's `lists` counter rises on success).
//
// All run as tasks; each throws its error text, which the dispatcher answers as the failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/eq.h"
#include "commands/eq_args.h"
#include "library/library.h"

namespace commands {

// The fifteen built-in presets in their order, then the saved ones by name.
std::vector<audio::eq::Preset> eq_presets(library::Library& library);
// Fails with "“{}” is one of Vantu Radio's own presets. Pick another name." for a
// built-in name (ASCII case ignored, name trimmed), "Give the preset a name" for a blank.
void eq_preset_save(library::Library& library, audio::eq::Preset preset);
// Deletes the saved preset of that name (ASCII case ignored); no match is no error.
void eq_preset_delete(library::Library& library, std::string name);
// Stores every preset of an EQ library file (built-in names get " (imported)", values
// limited to -12 .. +12 dB) and answers how many the file held. Fails with
// "Could not read {}: {}" or the file reader's text.
uint64_t eq_import(library::Library& library, std::string path);

class Table;
// "eq_presets", "eq_preset_save", "eq_preset_delete", "eq_import".
void register_eq_preset_commands(Table& table);

}  // namespace commands
