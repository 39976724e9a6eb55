// Tag reading: the names and numbers the program shows for one local audio file.
//
// The tags are parsed by TagLib; this module decides which of its results are taken, in
// which order, with which fallbacks and clean-up. Raw AAC (ADTS) files, which TagLib 1.13
// cannot open, get their ID3v2 tag from TagLib's MPEG reader and their duration and bit
// rate from FFmpeg; AIFF text chunks (NAME, AUTH), which TagLib skips, are read here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace library::tags {

struct Info {
  std::string title;         // never empty when the file has a name
  std::string artist;        // may be empty
  std::string album_artist;  // may be empty
  std::string album;         // may be empty
  std::string genre;         // may be empty
  std::optional<uint32_t> track;  // never 0
  std::optional<uint32_t> disc;   // never 0
  std::optional<uint32_t> year;   // within 1000..2999
  std::optional<double> duration;  // seconds, only when greater than 0
  std::optional<uint32_t> bitrate;  // kbit/s: the audio bit rate, else the overall one
  // The embedded cover's encoded bytes as stored in the file (only when asked for):
  // the first front cover of the first tag that has pictures, else that tag's first picture.
  std::optional<std::string> picture;

  bool operator==(const Info&) const = default;
};

// Reads one file. Never fails and never writes to standard error: a file that cannot be
// opened or recognised (or a path with a NUL byte) gets the name rules only: the file stem
// (invalid UTF-8 replaced by U+FFFD) becomes the title, or, when it holds " - " and no tag
// gave an artist, the trimmed parts before and after the first " - " become artist and
// title. The type is found from the content, not the extension. Keeps no state; any
// thread may call it, any number at once.
Info read(const std::filesystem::path& path, bool pictures);

// The name-only reading of a file called `file_name`: `read` of "/-/" + file_name without
// pictures, which opens nothing (no such folder exists) and applies only the name rules.
// For files that must not be opened and for files whose reading failed unexpectedly.
Info name_only(std::string_view file_name);

// The year rule for a tag's year text: its first four characters as an unsigned decimal
// number (a leading "+" allowed), within 1000..2999; none otherwise. Exposed for tests.
std::optional<uint32_t> year_from_text(std::string_view text);

}  // namespace library::tags
