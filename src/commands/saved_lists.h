// Commands that read and edit the saved playlists, and `ListRef`, the argument that names a
// saved list or a playlist file. Every edit runs in one `Library::edit_lists` call, so
// the library status's `lists` counter rises once per successful command.
//
// All run as tasks (database work on their own connection); each throws its error text
// ("library database: {}"), which the dispatcher answers as the failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/args.h"
#include "library/library.h"

namespace commands {

// A saved list's id or the path of a playlist file.
struct ListRef {
  std::variant<int64_t, std::string> value;
  bool operator==(const ListRef&) const = default;
};

// An integer that fits a signed 64-bit number is an id, otherwise a string is a path;
// anything else fails with "data did not match any variant of untagged enum ListRef".
template <>
struct FromJson<ListRef> {
  static ListRef read(const nlohmann::json& v);
};

// The answer of "lists": the saved lists and the found playlist files.
using Lists = library::Lists;

Lists lists(library::Library& library);
void list_delete(library::Library& library, int64_t id);
void list_rename(library::Library& library, int64_t id, std::string name);
void list_remove(library::Library& library, int64_t id, std::vector<uint64_t> positions);
void list_add(library::Library& library, std::optional<int64_t> id, std::string name,
              std::vector<int64_t> tracks);

class Table;
// "lists", "list_delete", "list_rename", "list_remove", "list_add".
void register_saved_list_commands(Table& table);

}  // namespace commands
