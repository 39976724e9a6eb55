// How the database's rows meet queue songs: the one place that knows the song's shape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "playlist/model.h"

namespace library::db {

// A file song for a path given as bytes (Song::file: names from the file name).
playlist::model::Song file_song(std::string_view path);
// A radio song (Song::radio: label = trimmed name, or the address when blank).
playlist::model::Song radio_song(std::string_view name, std::string_view address);
// The path of a file song as bytes; none for a radio song.
std::optional<std::string> file_path(const playlist::model::Song& song);
// The address of a radio song; none for a file song.
std::optional<std::string> radio_address(const playlist::model::Song& song);

}  // namespace library::db
