// Natural ordering of titles and file names: digit runs by value, letters without regard to
// case, and byte order only as the last resort. Pure functions, safe on any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace playlist::model {

// One piece of a text: a run of ASCII digits (its value, saturating at 2^64 - 1, and an
// empty text) or one other character after lower-casing (number 2^64 - 1, the character).
struct Piece {
  uint64_t number;
  std::string text;
  bool operator==(const Piece&) const = default;
};

// The pieces of a text. Each character is lower-cased on its own (no context rules); one
// that lowers to several characters gives a piece for each. Invalid UTF-8 bytes count as
// U+FFFD.
std::vector<Piece> natural_pieces(std::string_view text);

// Compares two texts piece by piece (number, then text bytes), then by piece count, then
// byte for byte; equal only for identical texts.
std::strong_ordering natural(std::string_view a, std::string_view b);

// A sort key: the text itself, compared by walking both texts' lower-cased characters side by
// side, with only digit runs read as numbers. It costs the text's bytes and nothing per
// character, so a sort of many long paths stays within the cache.
class NaturalKey {
 public:
  explicit NaturalKey(std::string_view text) : text_(text) {}
  std::strong_ordering compare(const NaturalKey& other) const;

 private:
  std::string text_;
};

}  // namespace playlist::model
