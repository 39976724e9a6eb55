// M3U and M3U8 playlists: reading entries, resolving local locations, writing the export.
#pragma once

#include <string>
#include <string_view>

namespace playlist::m3u {

// Decodes "%" followed by two hexadecimal digits into that byte; any other "%" stays and
// scanning goes on with the next character ("%%41" gives "%A"); "+" stays "+". The bytes
// are then read as UTF-8 with invalid sequences replaced by U+FFFD. "%00" gives a NUL byte:
// callers that use the result as a path must refuse NUL (util::has_nul).
std::string percent_decode(std::string_view text);

}  // namespace playlist::m3u
