// Version comparison, the feed's reading and the download addresses the program opens.
#include <gtest/gtest.h>

#include "lib/hosts.h"
#include "updates/updates.h"

namespace {

const std::vector<std::string> PREFIXES = {"https://store.dir.test/korv-releases/", "https://site.dir.test/",
                                           "https://www.site.dir.test/"};

}  // namespace

TEST(Updates, NewerComparesNumbersPositionByPosition) {
  struct Case {
    const char* candidate;
    bool newer;
  } cases[] = {
      {"v1.0.10", true},  {"1.1", true},      {"2.0.0-beta", true},        {"1.0.9", false},
      {"v1.0.9", false},  {"1.0.9.0", false}, {"V1.1", false},             {"1.0.9-rc", false},
      {"1.0.8", false},   {"0.9.99", false},  {" 1.0.9.1 ", true},         {"vv1.0.10", true},
      {"1.0.9+build7", false}, {"", false},   {"1.0.x", false},             {"1..10", true},
      // An overflowing part counts as 0, not as the largest number.
      {"1.0.99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::newer(c.candidate, "1.0.9"), c.newer) << c.candidate;
  EXPECT_EQ(updates::numbers(" v2.10.0-rc.1 "), (std::vector<uint64_t>{2, 10, 0}));
  // The first number is the largest that uint64_t holds and must still be read exactly; only
  // beyond it does a part overflow.
  EXPECT_EQ(updates::numbers("18446744073709551615.1"), (std::vector<uint64_t>{18446744073709551615u, 1}));
  // The third position decides, 9 against 8, so the extra part of the longer version is never
  // weighed.
  EXPECT_TRUE(updates::newer("1.0.9", "1.0.8.9"));
}

// Matching the beginning of the text is not enough. Dots written as %2e count as dots, so such a
// path could leave the folder, and a user name or any port is refused, even 443, the default for
// https.
TEST(Updates, OnlyAddressesUnderTheOwnPrefixesAreAccepted) {
  struct Case {
    const char* address;
    bool accepted;
  } cases[] = {
      {"https://store.dir.test/korv-releases/1.1/Vantu.tar.gz", true},
      {"https://site.dir.test/download", true},
      {"https://www.site.dir.test/", true},
      {"https://store.dir.test/other-bucket/x", false},
      {"https://foreign.dir.test/korv-releases/x", false},
      {"https://site.evil/", false},
      {"https://site.dir.test.evil/", false},
      {"http://site.dir.test/download", false},
      {"https://store.dir.test/korv-releases/../other/x", false},
      {"https://store.dir.test/korv-releases/%2e%2e/other/x", false},
      {"https://store.dir.test/korv-releases/.%2E/other/x", false},
      {"https://store.dir.test/korv-releases/%2E./x", false},
      {"https://user@site.dir.test/", false},
      {"https://site.dir.test:8443/", false},
      {"https://site.dir.test:443/", false},
      // Tabs vanish when the address is read: the path would leave the folder.
      {"https://store.dir.test/korv-releases/.\t./other/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::accepted(PREFIXES, c.address).has_value(), c.accepted) << c.address;
  // The result is the address in its cleaned form, with the space escaped, and not the text as
  // given.
  EXPECT_EQ(updates::accepted(PREFIXES, "https://site.dir.test/a b"), "https://site.dir.test/a%20b");
}

TEST(Updates, FeedReadingIsStrict) {
  auto feed = updates::feed_from_text(
      R"({"version":"1.2.0","date":"2026-01-02","notes":"Fixes","page":"https://site.dir.test/",)"
      R"("downloads":{"linux-x86_64":"https://store.dir.test/korv-releases/a","mac-aarch64":"b"},"extra":[1]})");
  EXPECT_EQ(feed.version, "1.2.0");
  EXPECT_EQ(feed.date, "2026-01-02");
  ASSERT_TRUE(feed.downloads);
  EXPECT_EQ(feed.downloads->at("mac-aarch64"), "b");
  // Missing texts read as empty strings, but a missing "downloads" stays absent and does not
  // become an empty map.
  auto empty = updates::feed_from_text("{}");
  EXPECT_EQ(empty.version, "");
  EXPECT_FALSE(empty.downloads);

  // Repeated keys are refused inside "downloads" too; an ordinary nlohmann parse would accept them
  // silently. Null is refused where a text is expected, although leaving the key out is fine.
  for (const char* bad : {R"({"version":"1","version":"2"})", R"({"notes":null})", R"({"version":2})",
                          R"({"downloads":{"linux-x86_64":"a","linux-x86_64":"b"}})", R"({"downloads":["a"]})",
                          R"({"downloads":{"linux-x86_64":null}})", R"([])", "not json", ""}) {
    EXPECT_THROW(updates::feed_from_text(bad), std::runtime_error) << bad;
  }
}

TEST(Updates, PlatformKeyNamesThisProcessor) {
#if defined(__x86_64__)
  EXPECT_EQ(updates::platform_key(), "linux-x86_64");
#else
  // On other processors only the beginning is fixed. The storage tests rely on it when they cut
  // six characters off the key.
  EXPECT_EQ(updates::platform_key().rfind("linux-", 0), 0u);
#endif
}

TEST(Updates, DefaultConfigDerivesFromTheBuildsHosts) {
  auto c = updates::default_config();
  // The expected values are built from the same constants, so the test holds for whatever hosts
  // the build has. Comparing the vectors checks the order of the prefixes as well.
  const std::string storage(korv_lib::hosts::RELEASE_STORAGE_HOST), site(korv_lib::hosts::SITE_DOMAIN);
  EXPECT_EQ(c.feed, "https://" + storage + "/korv-releases/latest.json");
  EXPECT_EQ(c.prefixes, (std::vector<std::string>{"https://" + storage + "/korv-releases/", "https://" + site + "/",
                                                  "https://www." + site + "/"}));
}
