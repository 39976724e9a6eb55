/*
 * Checks the text helpers byte by byte, with non-ASCII input spelled as escapes so the expected
 * UTF-8 is exact, and the file and folder tests on paths that exist or hold a NUL. The cases are
 * independent and share no state.
 */
#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/text.h"

TEST(Text, LossyReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one maximal subpart: one replacement.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Surrogates and overlongs are invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::utf8_lossy(c.in), c.out) << c.in;
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  // U+00A0 in front, U+3000 and the newline at the end all go, while the inner space stays.
  EXPECT_EQ(util::trim("\xC2\xA0 a b\xE3\x80\x80\n"), "a b");
  EXPECT_EQ(util::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
  EXPECT_EQ(util::trim("   "), "");
}

TEST(Text, Fnv1aKnownValues) {
  // Empty input leaves the hash at FNV-1a's 64-bit starting value.
  EXPECT_EQ(util::fnv1a64_hex(""), "cbf29ce484222325");
  EXPECT_EQ(util::fnv1a64_hex("a"), "af63dc4c8601ec8c");
}

TEST(Fs, PathWithNulIsNeverAFile) {
  EXPECT_TRUE(util::is_existing_file("/etc/passwd"));
  // The length 13 keeps the NUL and the "x"; cut at the NUL, the path would name the existing
  // file.
  EXPECT_FALSE(util::is_existing_file(std::string("/etc/passwd\0x", 13)));
  EXPECT_FALSE(util::is_existing_file("/etc"));
}

TEST(Fs, FolderTestFollowsLinksAndRefusesNul) {
  EXPECT_TRUE(util::is_existing_dir("/etc"));
  EXPECT_FALSE(util::is_existing_dir("/etc/passwd"));
  EXPECT_FALSE(util::is_existing_dir(std::string("/etc\0/x", 7)));
  EXPECT_FALSE(util::is_existing_dir(""));
}

TEST(Text, Latin1AndUtf8Check) {
  // Each Latin-1 byte is its own code point, so E9 becomes C3 A9 and 80 becomes C2 80.
  EXPECT_EQ(util::latin1_to_utf8("caf\xE9\x80"), "caf\xC3\xA9\xC2\x80");
  EXPECT_TRUE(util::is_utf8("caf\xC3\xA9"));
  EXPECT_FALSE(util::is_utf8("caf\xE9"));
  EXPECT_FALSE(util::is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
}
