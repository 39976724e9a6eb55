// HLS: master and media playlists, the choice of an audio variant, and the follower thread
// that reloads a live playlist and hands each new segment's audio bytes to the player.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/decoder_reader.h"

namespace radio::hls {

struct Variant {
  std::string uri;         // as written
  uint64_t bandwidth = 0;  // 0 when absent or malformed
  bool audio = false;      // CODECS present and every entry mp4a… or mp3
};

struct Playlist {
  std::vector<Variant> variants;  // non-empty for a master playlist
  std::vector<std::string> segments;
  uint64_t sequence = 0;  // number of the first segment
  double target = 6.0;    // target duration in seconds
  bool end = false;       // #EXT-X-ENDLIST
  bool master() const { return !variants.empty(); }
};

Playlist parse(std::string_view text);
// The value of attribute `name` in an attribute list (quoted values without the quotes).
std::optional<std::string> attr(std::string_view list, std::string_view name);
// The variant to play: audio-only ones first; the highest bandwidth up to 320,000 (the later
// of equals), else the lowest (the earlier of equals). Null when there is none.
const Variant* choose(const std::vector<Variant>& variants);
// The first segment number to send: the expected one when it lies in the playlist's window
// (expected + 50 >= sequence and expected <= sequence + count + 2), else the live start (3
// from the end; the first segment for ended or short playlists).
uint64_t start_number(const Playlist& media, std::optional<uint64_t> expected);
// Seconds to wait before a reload: half the target within 0.5 to 10, less the time spent.
double reload_wait(double target, double spent);
// Raw audio segment bytes with leading ID3v2 tags removed.
std::string strip_id3(std::string bytes);

// Opens an HLS stream from its playlist text (found at `address`): picks the variant, loads
// its media playlist and starts the follower thread. The reader waits up to 30 s for each
// segment ("the station stopped sending"); dropping it stops the follower. Throws
// radio::stream::Error ("the station lists no streams", "the station lists only other
// playlists", client and address texts).
std::unique_ptr<audio::decoder::ByteReader> open(const std::string& address, const std::string& text);

}  // namespace radio::hls
