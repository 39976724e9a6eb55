// Reading one music file for the library scan: its tags and its cover thumbnail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "library/tags.h"

namespace library::scanner {

struct SongRead {
  tags::Info tags;                 // without its picture
  std::optional<std::string> art;  // cover-art key, when the cover became a thumbnail
};

// Reads the file's tags with pictures and turns the cover into a thumbnail in
// `art_folder` (library::art::store), which equal covers share. Never fails and never
// writes to standard error: a cover that cannot become a thumbnail leaves `art` empty.
// Linux has no mark for files whose contents live in cloud storage, so every file is read.
// Runs on the scan's reader threads, any number at once.
SongRead read_song(const std::filesystem::path& path, const std::filesystem::path& art_folder);

}  // namespace library::scanner
