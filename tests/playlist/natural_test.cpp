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

namespace {

// The ordering as defined over whole pieces, the reference for the sort keys' direct walk.
std::strong_ordering by_pieces(const std::string& a, const std::string& b) {
  auto pa = natural_pieces(a), pb = natural_pieces(b);
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    if (pa[i].number != pb[i].number) return pa[i].number <=> pb[i].number;
    if (int r = pa[i].text.compare(pb[i].text); r != 0) return r <=> 0;
  }
  if (pa.size() != pb.size()) return pa.size() <=> pb.size();
  return a.compare(b) <=> 0;
}

}  // namespace

TEST(Natural, KeysAgreeWithThePieceOrderingOnGeneratedTexts) {
  // Texts from an alphabet that hits every rule: digit runs with leading zeros and past
  // 2^64, case, a character lowering to two, accents, signs, NUL, invalid UTF-8.
  const std::vector<std::string> atoms = {
      "0", "1", "9", "00", "18446744073709551615", "18446744073709551616", "99999999999999999999999",
      "a", "A", "b", "z", "Z", "-", "_", " ", std::string(1, '\0'), "\xC3\xA9", "\xC3\x89", "\xC4\xB0",
      "i", "\xCC\x87", "\xFF", "\xC3", "\xCE\xA3", "/"};
  uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    std::string t;
    for (uint64_t n = next() % 7; n > 0; --n) t.append(atoms[next() % atoms.size()]);
    texts.push_back(t);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = 0; j < texts.size(); j += 7) {
      const auto want = by_pieces(texts[i], texts[j]);
      ASSERT_EQ(natural(texts[i], texts[j]), want) << i << " vs " << j;
      ASSERT_EQ(NaturalKey(texts[i]).compare(NaturalKey(texts[j])), want) << i << " vs " << j;
    }
  }
}
