// Cover art: thumbnails of embedded pictures, kept in the data folder's "art" folder under
// the FNV-1a key of the picture's bytes, and the lookup behind the "art" URL scheme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace library::art {

// Thumbnails fit within this many pixels on each side.
inline constexpr uint32_t THUMBNAIL_SIZE = 300;
// Covers declaring more pixels than this (4096 by 4096) are not read: real covers of
// 3000 by 3000 are well inside it.
inline constexpr uint64_t COVER_PIXEL_CAP = 4096ull * 4096;

// The cover-art key of a picture: FNV-1a 64 of its bytes as 16 lower-case hex digits.
std::string key(std::string_view picture);

// Whether the text is exactly 16 ASCII hexadecimal digits (either letter case).
bool is_key(std::string_view text);

// Makes sure the thumbnail of `picture` exists as "{key}.jpg" in `folder` and returns the
// key; none when the picture cannot be decoded (unknown format, damaged, beyond the pixel
// cap), or the thumbnail cannot be encoded or written. An existing thumbnail is reused
// without decoding. The JPEG is written to "{key}-{thread}.tmp" and renamed into place,
// so concurrent callers (the scan's reader threads) never see a partial file. The folder
// must exist. Never throws except std::bad_alloc; silent.
std::optional<std::string> store(const std::filesystem::path& folder, std::string_view picture);

// The bytes of the thumbnail for `key` in `folder`, for the "art" URL scheme; none when
// the key is not 16 hexadecimal digits (the disk is not touched then), or the file is
// missing or unreadable. Any thread.
std::optional<std::string> get(const std::filesystem::path& folder, std::string_view key);

}  // namespace library::art
