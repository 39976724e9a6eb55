// M3U and M3U8 playlists: reading entries, resolving local locations, writing the export.
// Plain functions without state; safe on any thread. Reading only asks the file system
// whether candidate files exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/song.h"

namespace playlist {

// The songs of a playlist, or the error text for the user.
struct Listing {
  std::vector<model::Song> songs;
  std::optional<std::string> error;
  bool ok() const { return !error; }
};

}  // namespace playlist

namespace playlist::m3u {

// Songs from M3U text, entries resolved against `base` (a folder). A line beginning
// "#EXT-X-" anywhere fails the whole text with "that is a live stream, not a playlist".
Listing parse(std::string_view text, std::string_view base);

// One entry of either playlist kind: a radio song for an http(s) address, else a file song
// at the resolved path, labelled with `title` when it is not empty, with `seconds` as its
// duration when above 0, and marked missing when the path is not an existing regular file.
model::Song entry(std::string_view text, std::string_view title, std::string_view base,
                  double seconds);

// The local path an entry stands for: a "file://" address, else the first of (as read,
// trimmed, trimmed with backslashes as slashes) that is an existing file, each joined to
// `base` and folded; when none exists, the trimmed text if the entry holds a slash, else
// the backslash form.
std::string resolve(std::string_view text, std::string_view base);

// Decodes "%" followed by two hexadecimal digits into that byte; any other "%" stays and
// scanning goes on with the next character ("%%41" gives "%A"); "+" stays "+". The bytes
// are then read as UTF-8 with invalid sequences replaced by U+FFFD. "%00" gives a NUL byte:
// callers that use the result as a path must refuse NUL (util::has_nul).
std::string percent_decode(std::string_view text);

// Reads a decimal floating-point number taking up the whole text (an optional single "+"
// or "-", fraction, exponent); none for anything else, for infinities and NaN, and for
// values out of the double's range.
std::optional<double> parse_number(std::string_view text);

// The text of an extended M3U playlist of the songs: "#EXTM3U", then per song
// "#EXTINF:{seconds},{label}" and its location, every line ending in one line feed. With
// `folder`, file locations are written relative to it. A location holding CR or LF is
// written as a "file://" address with "%", CR and LF percent-encoded (a radio address gets
// CR and LF encoded), so no location reads back as more than one entry.
std::string write(const std::vector<model::Song>& songs,
                  const std::optional<std::string>& folder);

}  // namespace playlist::m3u
