#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nest(size_t levels, const std::string& inner = "") {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += (i % 2 ? "{\"k\":" : "[");
  out += inner.empty() ? "0" : inner;
  for (size_t i = levels; i-- > 0;) out += (i % 2 ? "}" : "]");
  return out;
}

}  // namespace

TEST(BoundedJson, DepthCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool deep;
  } cases[] = {
      {nest(3), 3, false},
      {nest(4), 3, true},
      {"[\"[[[[\"]", 1, false},            // brackets inside a string
      {"[\"\\\"[[[[\"]", 1, false},        // an escaped quote does not end the string
      {"[\"\\\\\",[[]]]", 2, true},        // an escaped backslash does: the next [ counts
      {"[],[],[],[]", 1, false},           // siblings do not add up
      {"]]]][[", 1, true},                 // stray closers cannot hide later openers
  };
  for (const auto& c : cases) EXPECT_EQ(util::json::too_deep(c.text, c.limit), c.deep) << c.text;
}

TEST(BoundedJson, TooDeepReadsAsTextThatDoesNotParse) {
  const std::string at_bound = nest(util::json::MAX_DEPTH);
  const std::string past = nest(util::json::MAX_DEPTH + 1);
  EXPECT_FALSE(util::json::parse_or_discarded(at_bound).is_discarded());
  EXPECT_EQ(util::json::parse(at_bound).dump(), at_bound);
  EXPECT_EQ(util::json::parse_ordered(at_bound).dump(), at_bound);

  EXPECT_TRUE(util::json::parse_or_discarded(past).is_discarded());
  EXPECT_TRUE(util::json::parse_or_discarded(nest(100000)).is_discarded());
  try {
    (void)util::json::parse(past);
    ADD_FAILURE() << "parsed";
  } catch (const nlohmann::json::parse_error& e) {
    EXPECT_STREQ(e.what(), "[json.exception.parse_error.101] parse error: syntax error: nested more than 512 levels");
  }
  EXPECT_THROW((void)util::json::parse_ordered(past), nlohmann::json::exception);
  // Text that does not parse still fails as before.
  EXPECT_TRUE(util::json::parse_or_discarded("{\"a\": ").is_discarded());
  EXPECT_THROW((void)util::json::parse("[1] x"), nlohmann::json::parse_error);
}
