/*
 * Reads and edits saved playlists for the interface. Changes to a list's songs load the whole
 * list, alter it in memory and write it back within one edit_lists callback, so positions and
 * additions apply to the list as read there.
 */
#include "commands/saved_lists.h"

#include <limits>
#include <unordered_set>

#include "commands/table.h"
#include "util/text.h"

namespace commands {

using library::Library;
using library::db::Db;

ListRef FromJson<ListRef>::read(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    // The JSON library keeps signed and unsigned integers apart. Both 5 and -1 become ids, while
    // 9223372036854775808 is one too large for int64_t and falls through to the error, as a
    // fraction does.
    if (v.is_number_unsigned()) {
      const auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return ListRef{static_cast<int64_t>(u)};
      }
    } else {
      return ListRef{v.get<int64_t>()};
    }
  } else if (v.is_string()) {
    return ListRef{v.get<std::string>()};
  }
  throw ArgError("data did not match any variant of untagged enum ListRef");
}

Lists lists(Library& library) { return library.lists(); }

void list_delete(Library& library, int64_t id) {
  library.edit_lists([&](Db& db) { db.delete_list(id); });
}

void list_rename(Library& library, int64_t id, std::string name) {
  library.edit_lists([&](Db& db) { db.rename_list(id, util::trim(name)); });
}

void list_remove(Library& library, int64_t id, std::vector<uint64_t> positions) {
  // The set ignores repeated positions, and those past the end match nothing: dropping 1, 1 and 9
  // from A, B, C leaves A, C.
  const std::unordered_set<uint64_t> drop(positions.begin(), positions.end());
  library.edit_lists([&](Db& db) {
    auto songs = db.list_songs(id);
    std::vector<playlist::model::Song> kept;
    for (size_t i = 0; i < songs.size(); ++i) {
      if (!drop.count(i)) kept.push_back(std::move(songs[i]));
    }
    db.set_list_songs(id, kept);
  });
}

void list_add(Library& library, std::optional<int64_t> id, std::string name, std::vector<int64_t> tracks) {
  // Looked up before the edit begins, so an exception here leaves the lists untouched.
  const auto added = library.songs(tracks);
  library.edit_lists([&](Db& db) {
    // Without an id a new list is made; with one, name is ignored and the songs go to the end,
    // repeats included.
    if (!id) {
      db.create_list(util::trim(name), added);
      return;
    }
    auto songs = db.list_songs(*id);
    songs.insert(songs.end(), added.begin(), added.end());
    db.set_list_songs(*id, songs);
  });
}

void register_saved_list_commands(Table& t) {
  using library::Library;
  t.task("lists", lists, state<Library>("library"));
  t.task("list_delete", list_delete, state<Library>("library"), arg<int64_t>("id"));
  t.task("list_rename", list_rename, state<Library>("library"), arg<int64_t>("id"), arg<std::string>("name"));
  t.task("list_remove", list_remove, state<Library>("library"), arg<int64_t>("id"),
         arg<std::vector<uint64_t>>("positions"));
  t.task("list_add", list_add, state<Library>("library"), arg<std::optional<int64_t>>("id"),
         arg<std::string>("name"), arg<std::vector<int64_t>>("tracks"));
}

}  // namespace commands
