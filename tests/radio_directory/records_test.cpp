/*
 * Reads directory records (stations, categories, servers) from JSON text or parsed values and
 * compares the fields, the text written back and the message of the thrown `commands::ArgError`.
 * The later tests give plain strings to the adult filter, the hand-made station, the host check
 * and the form encoder. Raw text matters for the duplicate-key cases, because a parsed `json`
 * object holds one value per key and can no longer show that a key came twice. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "radio/browser_api.h"
#include "radio/browser_api_directory.h"
#include "radio/browser_api_http.h"
#include "util/text.h"

using namespace radio::browser_api;
using nlohmann::json;

namespace {

// An empty result means that the text was read without error, so a caller searching for part of a
// message then fails. An exception of another type is not caught here and fails the test.
std::string read_error(const std::string& text) {
  try {
    station_from_text(text);
  } catch (const commands::ArgError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(StationRecord, EmptyObjectReadsAndWritesAllFifteenKeysInOrder) {
  // No key is required for a station: a missing one leaves the field at its default, and the
  // writer still puts out the empty strings and zeros.
  Station s = station_from_text("{}");
  EXPECT_EQ(s, Station{});
  EXPECT_EQ(to_text(s),
            R"({"stationuuid":"","name":"","url":"","url_resolved":"","homepage":"","favicon":"","tags":"",)"
            R"("country":"","countrycode":"","language":"","codec":"","bitrate":0,"hls":0,"votes":0,"clickcount":0})");
}

TEST(StationRecord, UnknownKeysAreSkippedAndRoundTripKeepsTheFifteen) {
  // The numbers sit on the edges of their fields: 4294967295 is 2^32-1, 255 is the top of eight
  // bits, and the votes and clicks are both ends of int64. `extra` repeats `name` inside a skipped
  // value, which must neither count as a duplicate nor overwrite the station's own name.
  std::string text = R"({"changeuuid":null,"name":"Jazz FM","geo_lat":null,"extra":{"name":1,"name":2},)"
                     R"("stationuuid":"96062a7b-0601-11e8-ae97-52543be04c81","url":"http://a/s","url_resolved":"http://b/s",)"
                     R"("homepage":"h","favicon":"f","tags":"jazz,smooth","country":"Norway","countrycode":"NO",)"
                     R"("language":"norwegian","codec":"MP3","bitrate":4294967295,"hls":255,)"
                     R"("votes":-9223372036854775808,"clickcount":9223372036854775807})";
  Station s = station_from_text(text);
  EXPECT_EQ(s.name, "Jazz FM");
  EXPECT_EQ(s.bitrate, 4294967295u);
  EXPECT_EQ(s.hls, 255);
  EXPECT_EQ(s.votes, INT64_MIN);
  EXPECT_EQ(s.clickcount, INT64_MAX);
  Station again = station_from_text(to_text(s));
  EXPECT_EQ(again, s);
  EXPECT_EQ(json::parse(to_text(s)).size(), 15u);
  // Through a parsed value (command arguments, settings) the same.
  EXPECT_EQ(station_from_json(json::parse(text)), s);
  EXPECT_EQ(commands::read<Station>(json::parse(text)), s);
}

TEST(StationRecord, BadValuesFailTheRecord) {
  struct Case {
    const char* text;
    const char* error;  // part of the message
  };
  // The numbers that are too large are one past the edge: 4294967296 is 2^32, 256 follows 255, and
  // 9223372036854775808 is 2^63. No value is converted to fit, so "3" is not taken as a number.
  // The last row lacks its closing brace and fails in the parser, before any field is judged.
  const Case cases[] = {
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"bitrate":-1})", "invalid value: integer `-1`"},
      {R"({"bitrate":128.5})", "invalid type: floating point `128.5`"},
      {R"({"bitrate":4294967296})", "invalid value"},
      {R"({"hls":256})", "invalid value: integer `256`"},
      {R"({"votes":"3"})", "invalid type: string \"3\""},
      {R"({"clickcount":9223372036854775808})", "invalid value"},
      {R"({"tags":true})", "invalid type: boolean `true`"},
      {R"({"codec":{}})", "invalid type: map"},
      {R"([])", "expected struct Station"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":"a")", "parse error"},
  };
  // An unknown key whose value nests past the reader's bound fails like text that does
  // not parse (copying such a value overflowed the stack).
  const std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_NE(read_error(deep).find("nested more than 512 levels"), std::string::npos);
  for (const auto& c : cases) {
    std::string error = read_error(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave " << error;
  }
}

TEST(StationRecord, OneBadStationFailsTheWholeList) {
  EXPECT_EQ(stations_from_text(R"([{"name":"a"},{"name":"b"}])").size(), 2u);
  // The second element's null votes reject the call as a whole; the good first station is not
  // handed back.
  EXPECT_THROW(stations_from_text(R"([{"name":"a"},{"votes":null}])"), commands::ArgError);
  try {
    stations_from_text(R"([{"name":"a"},{"url":"x","url":"y"}])");
    FAIL();
  } catch (const commands::ArgError& e) {
    // The comparison is exact: the message has no list index or other prefix.
    EXPECT_STREQ(e.what(), "duplicate field `url`");
  }
}

TEST(CategoryRecord, ReadsCodeFromEitherKeyAndRefusesBoth) {
  // Only `name` is required. The jazz row has no code and the last one no count, so they read as
  // "" and 0.
  auto list = categories_from_text(R"([{"name":"Germany","iso_3166_1":"DE","stationcount":40},)"
                                   R"({"name":"jazz","stationcount":7},{"name":"x","code":"XX","other":null}])");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Category{"Germany", 40, "DE"}));
  EXPECT_EQ(list[1], (Category{"jazz", 7, ""}));
  EXPECT_EQ(list[2], (Category{"x", 0, "XX"}));
  // The code was read from `iso_3166_1` but is written as `code`. Ordered JSON is needed for this
  // check, since plain `json` would sort the keys by name.
  EXPECT_EQ(to_ordered_json(list[0]).dump(), R"({"name":"Germany","stationcount":40,"code":"DE"})");

  auto message = [](const std::string& text) -> std::string {
    try {
      categories_from_text(text);
    } catch (const commands::ArgError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message(R"([{"stationcount":4}])"), "missing field `name`");
  // Both keys fill the same field, so the second one is reported as a duplicate `code` although
  // the two names differ in the text.
  EXPECT_EQ(message(R"([{"name":"a","code":"A","iso_3166_1":"B"}])"), "duplicate field `code`");
  EXPECT_EQ(message(R"([{"name":"a","stationcount":1,"stationcount":2}])"), "duplicate field `stationcount`");
  EXPECT_NE(message(R"([{"name":null}])").find("invalid type: null"), std::string::npos);
  // Two different keys both survive parsing, so this refusal works on a parsed value as well,
  // unlike a key that is literally repeated.
  EXPECT_THROW(category_from_json(json::parse(R"({"name":"a","code":"A","iso_3166_1":"B"})")), commands::ArgError);
}

TEST(ServerRecord, NeedsAName) {
  auto list = servers_from_text(R"([{"name":"de1.example.org","ip":"1.2.3.4"}])");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "de1.example.org");
  EXPECT_THROW(servers_from_text(R"([{"ip":"1.2.3.4"}])"), commands::ArgError);
  EXPECT_THROW(servers_from_text(R"([{"name":"a","name":"b"}])"), commands::ArgError);
}

TEST(AdultFilter, MatchesWholeWordsAfterLowerCasing) {
  struct Case {
    const char* name;
    const char* tags;
    bool adult;
  };
  // A listed word must stand alone: "Essex" and "Pornography" merely contain one. The hyphen,
  // comma and middle dot separate words, but the plus sign belongs to the word, so "18+" matches
  // while "18", "+18+" and "x18+y" don't.
  const Case cases[] = {
      {"Sexy Hits", "", true},      {"Radio", "pop,18+", true},   {"Essex Radio", "", false},
      {"Sexual Health", "", false}, {"XXX-Party", "", true},       {"ÉROTIC fm", "", false},  {"EROTIC fm", "", true},
      {"Radio 18", "", false},      {"Radio", "+18+", false},      {"Porn", "", true},
      {"", "nsfw", true},           {"Pornography", "", false},    {"SEX", "", true},
      {"Erotica·Lounge", "", true}, {"rock", "x18+y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(adult(c.name, c.tags), c.adult) << c.name << " / " << c.tags;
}

TEST(ManualStation, IdIsTheHashOfTheAddressAndNameFallsBackToTheHost) {
  Station s = Station::manual("http://radio.example.org/live", "  My Radio ");
  EXPECT_EQ(s.stationuuid, "manual-" + util::fnv1a64_hex("http://radio.example.org/live"));
  // 23 is the 7 characters of "manual-" plus 16 hex digits for a 64-bit hash.
  EXPECT_EQ(s.stationuuid.size(), 23u);
  EXPECT_EQ(s.name, "My Radio");
  EXPECT_EQ(s.url, "http://radio.example.org/live");
  EXPECT_TRUE(s.is_manual());
  // A name of blanks counts as empty after trimming; the host that replaces it comes without
  // scheme, port or path.
  EXPECT_EQ(Station::manual("https://radio.example.org:8000/", " ").name, "radio.example.org");
  Station empty = Station::manual("https://radio.example.org/", "");
  EXPECT_EQ(empty.name, "radio.example.org");
  EXPECT_EQ(empty.url_resolved, "");
  EXPECT_EQ(empty.bitrate, 0u);

  Station heard;
  heard.stationuuid = "manual-heard";
  EXPECT_TRUE(heard.is_manual());
  // An empty id counts as manual too, not just one with the "manual-" prefix.
  EXPECT_TRUE(Station{}.is_manual());
  heard.stationuuid = "96062a7b-0601-11e8-ae97-52543be04c81";
  EXPECT_FALSE(heard.is_manual());
}

TEST(PlainHost, OnlyDnsNames) {
  for (const char* good : {"de1.api.example.org", "a", "x-1.y", "A.B.C"}) EXPECT_TRUE(is_plain_host(good)) << good;
  // A dotted IPv4 address is refused although its characters would suit a DNS name, and so is an
  // empty label, including the one after a trailing dot.
  for (const char* bad : {"", "a..b", "-a.b", "a-.b", "a.b.", "evil.org/x", "evil.org:8080", "u@evil.org",
                          "1.2.3.4", "[::1]", "a b", "a.b?x", "evil.org#", "xn--ü.org"})
    EXPECT_FALSE(is_plain_host(bad)) << bad;
  // 63 characters is the longest label DNS allows, so 64 is the first length to fail.
  EXPECT_FALSE(is_plain_host(std::string(64, 'a') + ".org"));
  EXPECT_TRUE(is_plain_host(std::string(63, 'a') + ".org"));
}

TEST(FormEncoding, KeepsOrderAndEncodesLikeAForm) {
  // A space becomes "+", which is why a literal plus must become %2B. The tilde is encoded here,
  // unlike in the search sites' encoder, and an empty value keeps its "=".
  EXPECT_EQ(http::form_encode({{"name", "Jazz & Blues"}, {"tag", "rock/pop"}, {"x", "a+b*-._~"}, {"e", ""}}),
            "name=Jazz+%26+Blues&tag=rock%2Fpop&x=a%2Bb*-._%7E&e=");
  EXPECT_EQ(http::form_encode({{"q", "é"}}), "q=%C3%A9");
}
