#include "playlist/natural.h"

#include <glib.h>

#include <limits>

#include "util/text.h"

namespace playlist::model {

namespace {

constexpr uint64_t NOT_A_NUMBER = std::numeric_limits<uint64_t>::max();

// Calls `piece(number, ch)` for each piece, ch = -1 for a digit run.
template <class F>
void each_piece(std::string_view text, F&& piece) {
  bool in_run = false;
  uint64_t value = 0;
  auto lowered = [&](char32_t c) {
    if (c >= '0' && c <= '9') {
      uint64_t d = c - '0';
      if (!in_run) {
        in_run = true;
        value = d;
      } else if (value > (NOT_A_NUMBER - d) / 10) {
        value = NOT_A_NUMBER;
      } else {
        value = value * 10 + d;
      }
      return;
    }
    if (in_run) {
      piece(value, int64_t{-1});
      in_run = false;
    }
    piece(NOT_A_NUMBER, static_cast<int64_t>(c));
  };
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {  // ASCII: lower-casing is A to Z only
      ++pos;
      lowered(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
      continue;
    }
    char32_t c = util::next_code_point(text, pos);
    // The one character whose lower-case form is two characters without any context rule:
    // capital I with dot above becomes "i" and a combining dot above.
    if (c == 0x130) {
      lowered(U'i');
      lowered(0x307);
    } else {
      lowered(static_cast<char32_t>(g_unichar_tolower(c)));
    }
  }
  if (in_run) piece(value, int64_t{-1});
}

}  // namespace

std::vector<Piece> natural_pieces(std::string_view text) {
  std::vector<Piece> out;
  each_piece(text, [&](uint64_t number, int64_t ch) {
    Piece p{number, {}};
    if (ch >= 0) util::append_utf8(p.text, static_cast<char32_t>(ch));
    out.push_back(std::move(p));
  });
  return out;
}

NaturalKey::NaturalKey(std::string_view text) : text_(text) {
  pieces_.reserve(text.size());
  each_piece(text, [&](uint64_t number, int64_t ch) { pieces_.push_back({number, ch}); });
}

std::strong_ordering NaturalKey::compare(const NaturalKey& other) const {
  // A one-character text compares by its code point as UTF-8 bytes do, and the empty text
  // of a digit run (-1) comes first.
  size_t n = std::min(pieces_.size(), other.pieces_.size());
  for (size_t i = 0; i < n; ++i) {
    auto c = pieces_[i] <=> other.pieces_[i];
    if (c != 0) return c;
  }
  if (auto c = pieces_.size() <=> other.pieces_.size(); c != 0) return c;
  // Bytes compared unsigned, a prefix first.
  int r = std::string_view(text_).compare(other.text_);
  return r < 0 ? std::strong_ordering::less
               : r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering natural(std::string_view a, std::string_view b) {
  return NaturalKey(a).compare(NaturalKey(b));
}

}  // namespace playlist::model
