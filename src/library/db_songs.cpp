/*
 * Converts between queue songs and the strings kept in the database; file_path and radio_address
 * ask the song's item for its kind, so callers can branch on an empty result.
 */
#include "library/db_songs.h"

namespace library::db {

using playlist::model::Song;

Song file_song(std::string_view path) { return Song::file(std::string(path)); }

Song radio_song(std::string_view name, std::string_view address) {
  return Song::radio(name, std::string(address));
}

std::optional<std::string> file_path(const Song& song) {
  if (const auto* f = song.item.file_item()) return f->path;
  return std::nullopt;
}

std::optional<std::string> radio_address(const Song& song) {
  if (const auto* r = song.item.radio_item()) return r->url;
  return std::nullopt;
}

}  // namespace library::db
