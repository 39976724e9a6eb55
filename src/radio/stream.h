// Opening a station's address as one blocking byte stream of bare audio: HTTP(S) with ICY
// metadata, old ICY servers that do not speak HTTP properly, nested M3U/PLS playlists and
// HLS. One address per call; the player does its own reconnecting and backups.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "audio/decoder_reader.h"
#include "radio/stream_channel.h"

namespace radio::stream {

// An opening failure; what() is the text written for the user ("the station answered 404
// Not Found", "too many nested playlists", "{} (legacy: {})", …).
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called with every new stream title, on the thread that reads `Opened::reader`, between two
// reads of audio bytes. Must not block for long.
using TitleCallback = std::function<void(const std::string&)>;

// What the player gets: the audio bytes and the content type for the decoder selection.
struct Opened {
  // The Content-Type of the final connection; empty when none (or not visible ASCII) and
  // always empty for HLS.
  std::string content_type;
  // The audio bytes with ICY metadata removed. Reads block; a station silent for 10 s (30 s
  // for HLS) fails with the timed-out IoError "the station stopped sending". Dropping the
  // reader stops the network thread behind it (it ends after its current read).
  std::unique_ptr<audio::decoder::ByteReader> reader;
};

// Opens `address`, following up to three playlists. Blocks for the network work (10 s
// connect time-out). The callback is kept by the ICY reader and dropped unused for HLS and
// on failure. Throws Error. Any thread may call it.
Opened open(const std::string& address, TitleCallback on_title);

// One connection attempt's result.
struct Connection {
  std::string content_type;
  uint64_t metaint = 0;  // ICY metadata interval, 0 when none
  // The body (or the socket after the head), already read by the connection's own network
  // thread into a channel of 64 chunks.
  std::unique_ptr<NetReader> reader;
  std::string url;  // the address after redirects (the requested one for legacy servers)
};

// One HTTP GET with "Icy-MetaData: 1". Throws Error ("the station answered 404 Not Found",
// the client's own texts).
Connection connect(const std::string& address);
// One raw ICY request over TCP (an "ICY 200 OK" server). Throws Error ("no host",
// "host not found", "unexpected answer \"…\"", system texts).
Connection connect_legacy(const std::string& address);

// Whether a response is a playlist, from its content type or else its address's path.
bool is_playlist(const std::string& content_type, const std::string& final_url);
// The first http(s) stream entry of an M3U or PLS text, resolved against `base`. Throws
// Error ("the station's playlist is empty", URL parser texts).
std::string first_url(const std::string& text, const std::string& base);

// The metadata interval of a header value: unsigned decimal, surrounding whitespace removed,
// a leading "+" allowed; anything else (or too large) is 0.
uint64_t parse_metaint(std::string_view value);

// The head of a legacy server's answer, pushed line by line. Result: content type and
// metadata interval. `feed` takes bytes and answers how many it used; done() once the head
// ended (an empty line, or 32,768 bytes). Throws Error "unexpected answer \"…\"".
class HeadParser {
 public:
  size_t feed(const uint8_t* bytes, size_t size);
  bool done() const { return done_; }
  // The data ended: what is pending counts as the last line. Throws like feed.
  void finish();
  const std::string& content_type() const { return content_type_; }
  uint64_t metaint() const { return metaint_; }

 private:
  void line(const std::string& raw);
  std::string pending_;
  size_t total_ = 0;
  bool first_ = true;
  bool done_ = false;
  std::string content_type_;
  uint64_t metaint_ = 0;
};

}  // namespace radio::stream
