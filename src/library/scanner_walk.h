// The folder walk of the library scan, also used to expand dropped folders: what lies under
// a path, found without following any symbolic link. Judged by names alone, except for the
// metadata the walk reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace library::scanner {

struct Found {
  struct Music {
    std::string path;  // valid UTF-8
    int64_t modified_ms;  // since the Unix epoch; 0 when unknown or before the epoch
    int64_t size;
  };
  std::vector<Music> music;            // in walk order
  std::vector<std::string> playlists;  // playlist files (valid UTF-8 paths)
  std::vector<std::string> troubled;   // paths that could not be read
  std::vector<std::string> notes;      // remarks for the library status

  // Adds the note "{path}: {system error text}" and the path to `troubled`.
  void trouble(std::string_view path, int err);
};

// Walks a path depth first into `found`: regular music and playlist files are recorded,
// copy-protected and unsupported files noted, folders listed (in the system's order) and
// entered unless skip_name() rejects the entry. The given path itself is walked whatever
// its name. Symbolic links, devices, sockets and pipes are passed over; a path that does
// not exist (or contains NUL) gives nothing; other failures go to Found::trouble.
void walk(std::string_view path, Found& found);

// The music files under a folder, in walk order; notes, playlists and troubles dropped.
std::vector<std::string> music_in(std::string_view folder);

// The last component as text (invalid UTF-8 replaced by U+FFFD); empty when none.
std::string file_name(std::string_view path);
// The extension as text with A to Z lowered; empty when none.
std::string extension(std::string_view path);
// Whether the extension is one of the eleven music extensions. Never touches the disk.
bool is_music(std::string_view path);
// Names a walk does not enter: hidden names (leading ".") and package folders.
bool skip_name(std::string_view path);

}  // namespace library::scanner
