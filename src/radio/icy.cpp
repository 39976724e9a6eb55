/*
 * Takes the metadata out of an ICY stream and judges whether a title is worth showing. `IcyReader`
 * counts down the audio bytes to the next block, reads the block whole, passes it through
 * `parse_title` and calls back only when the title differs from the last one. The count must start
 * at the first audio byte, or audio would be read as metadata.
 */
#include "radio/icy.h"

#include <glib.h>

#include <algorithm>

#include "util/text.h"

namespace radio {

bool useful_title(std::string_view title, std::string_view station_name) {
  std::string_view t = util::trim(title);
  bool letter = false;
  for (size_t pos = 0; pos < t.size() && !letter;) letter = g_unichar_isalpha(util::next_code_point(t, pos));
  if (!letter) return false;
  std::string_view name = util::trim(station_name);
  // Lowering ASCII letters keeps the length, so texts of different length cannot match and need no
  // copies.
  if (t.size() != name.size()) return true;
  return util::ascii_lower(t) != util::ascii_lower(name);
}

namespace icy {

std::optional<std::string> parse_title(std::string_view block) {
  block = block.substr(0, block.find('\0'));
  std::string text = util::is_utf8(block) ? std::string(block) : util::latin1_to_utf8(block);
  static constexpr std::string_view KEY = "StreamTitle='";
  size_t at = text.find(KEY);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(at + KEY.size());
  // Looking for the quote with its semicolon keeps apostrophes: "Don't Stop';" gives "Don't Stop".
  // Without that pair the last quote ends the title, and without any quote the rest is taken.
  size_t end = rest.find("';");
  if (end == std::string_view::npos) end = rest.rfind('\'');
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(util::trim(rest));
}

IcyReader::IcyReader(std::unique_ptr<audio::decoder::ByteReader> inner, uint64_t metaint,
                     std::function<void(const std::string&)> on_title)
    : inner_(std::move(inner)), metaint_(metaint), left_(metaint), on_title_(std::move(on_title)) {}

size_t IcyReader::read(uint8_t* buf, size_t size) {
  if (metaint_ == 0) return inner_->read(buf, size);
  if (size == 0) return 0;
  if (left_ == 0) {
    uint8_t length = 0;
    // An end exactly before a block is a normal end of stream, unlike one inside it.
    if (inner_->read(&length, 1) == 0) return 0;
    // The length byte counts units of 16 bytes, so 3 means 48. Zero gives an empty block, which
    // leaves the title as it was.
    size_t want = static_cast<size_t>(length) * 16;
    block_.resize(want);
    for (size_t got = 0; got < want;) {
      size_t n = inner_->read(reinterpret_cast<uint8_t*>(block_.data()) + got, want - got);
      if (n == 0) throw audio::decoder::IoError("the stream ended inside a metadata block");
      got += n;
    }
    if (auto title = parse_title(block_); title && *title != last_title_) {
      last_title_ = *title;
      if (on_title_) on_title_(last_title_);
    }
    left_ = metaint_;
  }
  size_t n = inner_->read(buf, static_cast<size_t>(std::min<uint64_t>(size, left_)));
  left_ -= n;
  return n;
}

}  // namespace icy
}  // namespace radio
