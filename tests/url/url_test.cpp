// The URL parser against a table the web platform's own parser produced (url_cases.json,
// made by make_url_cases.js).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"
#include "url/url.h"

// Each row carries an input, a base that may be null, and either a "failure" key or the expected
// parts. SCOPED_TRACE puts the input and base into each message, since a bare mismatch would not
// tell which row it came from.
TEST(Url, AgreesWithTheWebPlatform) {
  auto cases = nlohmann::json::parse(testsupport::read_file(std::string(VANTU_SOURCE_DIR) + "/tests/url/url_cases.json"));
  // A loop over an empty or cut-down table would pass without checking anything, so the size is
  // asserted first.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    std::string input = c["input"];
    std::string where = input + (c["base"].is_null() ? "" : " against " + c["base"].get<std::string>());
    SCOPED_TRACE(where);
    try {
      url::Url u = c["base"].is_null() ? url::Url::parse(input) : url::Url::parse(input, c["base"].get<std::string>());
      // The continue matters: the comparisons below are for rows that should parse.
      if (c.contains("failure")) {
        ADD_FAILURE() << "parsed as " << u.href();
        continue;
      }
      EXPECT_EQ(u.href(), c["href"].get<std::string>());
      EXPECT_EQ(u.host(), c["host"].get<std::string>());
      // A missing port is compared as the empty string, the form the table uses.
      EXPECT_EQ(u.port() ? std::to_string(*u.port()) : "", c["port"].get<std::string>());
      EXPECT_EQ(u.pathname(), c["pathname"].get<std::string>());
      EXPECT_EQ(u.search(), c["search"].get<std::string>());
    } catch (const url::ParseError& e) {
      // An exception is right only for a "failure" row. The message is not compared here; the next
      // test pins some of them.
      EXPECT_TRUE(c.contains("failure")) << e.what();
    }
  }
}

TEST(Url, ErrorsAndParts) {
  // 65536 is one past the largest port, while 99999999999 does not even fit 32 bits; both must
  // give the same error rather than wrap around.
  struct {
    const char* input;
    const char* text;
  } errors[] = {{"stream.mp3", "relative URL without a base"},
                {"http://example.com:65536/", "invalid port number"},
                {"http://example.com:99999999999/", "invalid port number"},
                {"http://256.0.0.1/", "invalid IPv4 address"},
                {"http://[::1/", "invalid IPv6 address"},
                {"http://exa mple.com/", "invalid domain character"},
                {"http://@/", "empty host"}};
  for (const auto& e : errors) {
    try {
      url::Url::parse(e.input);
      ADD_FAILURE() << e.input;
    } catch (const url::ParseError& err) {
      EXPECT_STREQ(err.what(), e.text) << e.input;
    }
  }
  auto u = url::Url::parse("http://radio.example/live?x=1");
  EXPECT_EQ(u.scheme(), "http");
  EXPECT_EQ(*u.port_or_default(), 80);
  EXPECT_EQ(*u.query(), "x=1");
  // Joining drops the base's last segment "live" and its query, and ".." cannot climb above the
  // root, which leaves "/a.pls".
  EXPECT_EQ(u.join("../a.pls").href(), "http://radio.example/a.pls");
  EXPECT_FALSE(url::Url::parse("rtsp://x/y").port_or_default());
}
