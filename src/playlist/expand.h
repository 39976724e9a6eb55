// Turning dropped or picked paths (files, folders, playlists) into songs.
#pragma once

#include <string>
#include <vector>

#include "playlist/song.h"

namespace playlist {

struct Expansion {
  std::vector<model::Song> songs;   // in input order, each folder's files in natural order
  std::vector<std::string> errors;  // one per playlist that failed to open, in input order
};

// Each path in turn: a folder (links followed) gives its music files in natural order of
// their whole path texts; a playlist file its entries; a music file one song (missing when
// it is not an existing regular file); anything else nothing. Never fails as a whole. Walks
// folders in full, so it belongs on a worker thread.
Expansion expand(const std::vector<std::string>& paths);

}  // namespace playlist
