/*
 * Reads the tags with their picture bytes, then moves those bytes out, so the result carries only
 * the key from art::store.
 */
#include "library/scanner_read.h"

#include "library/art.h"

namespace library::scanner {

SongRead read_song(const std::filesystem::path& path, const std::filesystem::path& art_folder) {
  SongRead out;
  out.tags = tags::read(path, true);
  std::optional<std::string> picture = std::move(out.tags.picture);
  out.tags.picture.reset();
  if (picture) out.art = art::store(art_folder, *picture);
  return out;
}

}  // namespace library::scanner
