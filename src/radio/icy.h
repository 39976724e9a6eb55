// ICY metadata: the title blocks a station inserts into its audio every `metaint` bytes.
// The reader passes the audio on, takes the blocks out and reports each new title.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/decoder_reader.h"

namespace radio {

// Whether a stream title is worth showing for a station: it has a letter (of any script)
// and is not the station's own name (compared after trimming, ASCII letters without case).
bool useful_title(std::string_view title, std::string_view station_name);

namespace icy {

// The title of one metadata block: StreamTitle='…'; read as UTF-8, else Latin-1, cut at
// the first NUL, trimmed. None when the block has no StreamTitle.
std::optional<std::string> parse_title(std::string_view block);

// Removes the metadata blocks of an ICY stream. With `metaint` 0 it passes every byte on.
// A read never returns bytes from both sides of a block. Errors of the inner reader, and a
// stream ending inside a block, are thrown as IoError. Used by one thread at a time; the
// callback runs on that thread.
class IcyReader : public audio::decoder::ByteReader {
 public:
  IcyReader(std::unique_ptr<audio::decoder::ByteReader> inner, uint64_t metaint,
            std::function<void(const std::string&)> on_title);
  size_t read(uint8_t* buf, size_t size) override;

 private:
  std::unique_ptr<audio::decoder::ByteReader> inner_;
  uint64_t metaint_;
  uint64_t left_;
  std::function<void(const std::string&)> on_title_;
  std::string last_title_;
  std::string block_;
};

}  // namespace icy
}  // namespace radio
