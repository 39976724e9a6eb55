// Opening playlist files (M3U, M3U8, PLS) from disk. Plain functions, safe on any thread;
// they only read the file system.
#pragma once

#include <string_view>

#include "playlist/m3u.h"

namespace playlist {

// Files larger than this are refused as playlists.
inline constexpr size_t MAX_PLAYLIST_BYTES = 20'000'000;

// Whether the path's extension, A to Z lowered, is "m3u", "m3u8" or "pls". Names only.
bool is_playlist(std::string_view path);

// Reads a playlist file whole (at most MAX_PLAYLIST_BYTES, also when it grows while being
// read), drops a UTF-8 byte-order mark, reads the bytes as UTF-8 or else all as ISO 8859-1,
// and parses it as PLS (extension "pls" in any case) or M3U (anything else), resolving
// entries against the file's folder. Errors begin with the file name: "{}: {}" with the
// system's error text or the parser's message, or "{}: too big to be a playlist".
Listing open(std::string_view path);

}  // namespace playlist
