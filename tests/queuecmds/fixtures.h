// Fixtures of the queue command tests: tiny WAV files written by hand, and a library with
// tracks and saved lists put straight into its database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/library.h"
#include "playlist/model.h"

namespace qfix {

// A mono 16-bit WAV of `frames` silent frames at 8,000 Hz, with a RIFF INFO list naming
// title (INAM) and artist (IART) when they are not empty.
void write_wav(const std::filesystem::path& path, uint32_t frames, const std::string& title = "",
               const std::string& artist = "");

// A library track for the path with those names (straight into the database).
void add_track(library::Library& library, const std::string& path, const std::string& title,
               const std::string& artist, std::optional<double> duration);

// A saved list holding the songs; answers its id.
int64_t make_list(library::Library& library, const std::string& name,
                  const std::vector<playlist::model::Song>& songs);

}  // namespace qfix
