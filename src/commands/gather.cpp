/*
 * Turns paths or a list reference into songs for a command. When there is no library, need_library
 * throws; load_list turns that into an error result for a saved list's id, while a playlist file
 * is still read and simply keeps its own names.
 */
#include "commands/gather.h"

#include <stdexcept>

#include "library/library.h"
#include "playlist/expand.h"
#include "playlist/open.h"

namespace commands {

library::Library& need_library(App& app) {
  auto library = app.state<library::Library>();
  if (!library) throw std::runtime_error("the music library is not running");
  return *library;
}

util::Result<Gathered> gather(App& app, const std::vector<std::string>& paths) {
  auto expansion = playlist::expand(paths);
  if (expansion.songs.empty()) {
    if (!expansion.errors.empty()) return util::Err{expansion.errors.front()};
    return util::Err{"No music found there"};
  }
  Gathered out;
  // Names are learned first, because the next line moves the songs out of the expansion.
  out.names = learn_names(app, expansion.songs);
  out.songs = std::move(expansion.songs);
  return out;
}

util::Result<std::vector<playlist::model::Song>> load_list(App& app, const ListRef& list) {
  if (const auto* id = std::get_if<int64_t>(&list.value)) {
    try {
      return need_library(app).list_songs(*id);
    } catch (const std::exception& e) {
      return util::Err{e.what()};
    }
  }
  auto listing = playlist::open(std::get<std::string>(list.value));
  if (listing.error) return util::Err{*listing.error};
  if (auto library = app.state<library::Library>()) {
    try {
      library->describe(listing.songs);
    } catch (const std::exception&) {
      // The playlist's own names stand.
    }
  }
  return std::move(listing.songs);
}

}  // namespace commands
