/*
 * Tries each path as a folder, then as a playlist, then as a single music file, and gathers songs
 * and errors in one Expansion. A playlist that fails adds its error but no songs, and the paths
 * after it are still handled.
 */
#include "playlist/expand.h"

#include <algorithm>

#include "library/scanner_walk.h"
#include "playlist/natural.h"
#include "playlist/open.h"
#include "util/fs.h"
#include "util/text.h"

namespace playlist {

Expansion expand(const std::vector<std::string>& paths) {
  Expansion out;
  for (const auto& path : paths) {
    if (util::is_existing_dir(path)) {
      auto files = library::scanner::music_in(path);
      struct Keyed {
        model::NaturalKey key;
        std::string path;
      };
      std::vector<Keyed> keyed;
      keyed.reserve(files.size());
      // The members of a braced list are initialised left to right, so the key is built from f
      // before f is moved from.
      for (auto& f : files) keyed.push_back({model::NaturalKey(util::utf8_lossy(f)), std::move(f)});
      std::stable_sort(keyed.begin(), keyed.end(),
                       [](const Keyed& a, const Keyed& b) { return a.key.compare(b.key) < 0; });
      for (auto& k : keyed) out.songs.push_back(model::Song::file(std::move(k.path)));
    } else if (is_playlist(path)) {
      Listing listing = open(path);
      if (listing.error) {
        out.errors.push_back(std::move(*listing.error));
      } else {
        for (auto& s : listing.songs) out.songs.push_back(std::move(s));
      }
    } else if (library::scanner::is_music(path)) {
      model::Song song = model::Song::file(path);
      song.missing = !util::is_existing_file(path);
      out.songs.push_back(std::move(song));
    }
  }
  return out;
}

}  // namespace playlist
