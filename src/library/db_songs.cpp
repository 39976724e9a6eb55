#include "library/db_songs.h"

#include <variant>

namespace library::db {

using playlist::model::Song;

Song file_song(std::string_view path) { return Song::file(std::filesystem::path(std::string(path))); }

Song radio_song(std::string_view name, std::string_view address) {
  return Song::radio(std::string(name), std::string(address));
}

std::optional<std::string> file_path(const Song& song) {
  if (const auto* f = std::get_if<playlist::model::File>(&song.item)) return f->path.native();
  return std::nullopt;
}

std::optional<std::string> radio_address(const Song& song) {
  if (const auto* r = std::get_if<playlist::model::Radio>(&song.item)) return r->url;
  return std::nullopt;
}

}  // namespace library::db
