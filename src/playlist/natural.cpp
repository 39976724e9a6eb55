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

namespace {

// The lower-cased characters of a text, one at a time, as `each_piece` sees them.
class Lowered {
 public:
  Lowered(std::string_view text, size_t from) : text_(text), pos_(from) {}

  bool done() const { return pending_ == NONE && pos_ >= text_.size(); }

  // The next character; only valid while not done.
  char32_t peek() {
    if (pending_ == NONE) load();
    return pending_;
  }

  void advance() {
    if (pending_ == NONE) load();
    pending_ = second_;
    second_ = NONE;
  }

  // Consumes a run of ASCII digits (peek() is one) and gives its saturating value.
  uint64_t take_run() {
    uint64_t value = 0;
    bool first = true;
    while (!done()) {
      char32_t c = peek();
      if (c < '0' || c > '9') break;
      const uint64_t d = c - '0';
      if (first) value = d;
      else if (value > (NOT_A_NUMBER - d) / 10) value = NOT_A_NUMBER;
      else value = value * 10 + d;
      first = false;
      advance();
    }
    return value;
  }

 private:
  static constexpr char32_t NONE = 0xFFFFFFFF;

  void load() {
    const unsigned char byte = static_cast<unsigned char>(text_[pos_]);
    if (byte < 0x80) {
      ++pos_;
      pending_ = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
      return;
    }
    char32_t c = util::next_code_point(text_, pos_);
    if (c == 0x130) {
      pending_ = U'i';
      second_ = 0x307;
    } else {
      pending_ = static_cast<char32_t>(g_unichar_tolower(c));
    }
  }

  std::string_view text_;
  size_t pos_;
  char32_t pending_ = NONE;
  char32_t second_ = NONE;
};

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

std::strong_ordering compare_texts(std::string_view a, std::string_view b) {
  // Identical bytes give identical pieces, so the walk starts after the common prefix, backed
  // up to just after its last ASCII character that is not a digit: a place where both texts
  // begin a character and no digit run is cut.
  const size_t limit = std::min(a.size(), b.size());
  size_t from = 0;
  while (from < limit && a[from] == b[from]) ++from;
  if (from == a.size() && from == b.size()) return std::strong_ordering::equal;
  while (from > 0) {
    const unsigned char c = static_cast<unsigned char>(a[from - 1]);
    if (c < 0x80 && !is_digit(c)) break;
    --from;
  }
  Lowered x(a, from), y(b, from);
  while (!x.done() && !y.done()) {
    const char32_t cx = x.peek(), cy = y.peek();
    const bool dx = is_digit(cx), dy = is_digit(cy);
    if (dx && dy) {
      // Digit runs compare by value; an equal pair goes on with what follows.
      const uint64_t vx = x.take_run(), vy = y.take_run();
      if (vx != vy) return vx <=> vy;
      continue;
    }
    // A digit run comes before any character at the same place.
    if (dx) return std::strong_ordering::less;
    if (dy) return std::strong_ordering::greater;
    // One character each: code points order as their UTF-8 bytes do.
    if (cx != cy) return cx <=> cy;
    x.advance();
    y.advance();
  }
  // Every pair was equal: fewer pieces first, then the bytes (a prefix first).
  if (!x.done() || !y.done()) return x.done() ? std::strong_ordering::less : std::strong_ordering::greater;
  const int r = a.compare(b);
  return r < 0 ? std::strong_ordering::less : r > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace

std::strong_ordering NaturalKey::compare(const NaturalKey& other) const { return compare_texts(text_, other.text_); }

std::strong_ordering natural(std::string_view a, std::string_view b) { return compare_texts(a, b); }

}  // namespace playlist::model
