// PLS playlists ("File1=", "Title1=", "Length1=" keys). Never fails.
#pragma once

#include <string_view>
#include <vector>

#include "playlist/song.h"

namespace playlist::pls {

// Songs in ascending entry number, entries resolved against `base` (a folder). Lines without
// "=", keys without an entry number and entries without a file are passed over.
std::vector<model::Song> parse(std::string_view text, std::string_view base);

}  // namespace playlist::pls
