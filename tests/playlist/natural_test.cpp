#include <gtest/gtest.h>

#include "playlist/natural.h"

using namespace playlist::model;

namespace {
constexpr uint64_t MAX = 18446744073709551615ULL;
}

TEST(Natural, OrderedPairs) {
  // Each pair: first < second.
  std::pair<std::string, std::string> pairs[] = {
      {"track 2", "track 10"},
      {"track 10", "track 10b"},
      {"Track 2", "track 10"},
      {"Abc", "abc"},
      {"abc", "abd"},
      {"Abc", "abd"},
      {"01", "1"},
      {"1", "02"},
      {"a1", "ab"},
      {"", "a"},
      {"a", "a "},
      {"z", "\xC3\xA9"},  // é after z
      {"-", "a"},
      {"_", "a"},
      {"a" + std::string(25, '9') + "a", "a" + std::string(30, '9') + "b"},  // saturated, equal
      {"b" + std::string(30, '9') + "z", "b" + std::string(25, '9') + "z"},  // then the bytes
      {std::string(25, '1'), "a"},  // a saturated run before a character
      {"i", "\xC4\xB0"},            // İ lowers to two characters: more pieces
  };
  for (const auto& [a, b] : pairs) {
    EXPECT_EQ(natural(a, b), std::strong_ordering::less) << a << " < " << b;
    EXPECT_EQ(natural(b, a), std::strong_ordering::greater) << b << " > " << a;
  }
  EXPECT_EQ(natural("Track 10", "Track 10"), std::strong_ordering::equal);
}

TEST(Natural, Pieces) {
  EXPECT_EQ(natural_pieces("Ab12c"),
            (std::vector<Piece>{{MAX, "a"}, {MAX, "b"}, {12, ""}, {MAX, "c"}}));
  EXPECT_EQ(natural_pieces("x" + std::string(21, '9') + "7"),
            (std::vector<Piece>{{MAX, "x"}, {MAX, ""}}));
  EXPECT_EQ(natural_pieces("18446744073709551615"), (std::vector<Piece>{{MAX, ""}}));
  EXPECT_EQ(natural_pieces("18446744073709551614"), (std::vector<Piece>{{MAX - 1, ""}}));
  EXPECT_EQ(natural_pieces("\xC4\xB0"), (std::vector<Piece>{{MAX, "i"}, {MAX, "\xCC\x87"}}));
  // Simple case mapping of single characters: Greek capital sigma, Cyrillic, title case Dž.
  EXPECT_EQ(natural_pieces("\xCE\xA3\xD0\x96\xC7\x85"),
            (std::vector<Piece>{{MAX, "\xCF\x83"}, {MAX, "\xD0\xB6"}, {MAX, "\xC7\x86"}}));
  // Digits of other scripts are characters, not numbers.
  EXPECT_EQ(natural_pieces("\xD9\xA3"), (std::vector<Piece>{{MAX, "\xD9\xA3"}}));
  EXPECT_TRUE(natural_pieces("").empty());
}
