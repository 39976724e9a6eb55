// Dropped URI lists into local paths.
#include <gtest/gtest.h>

#include "lib/drops.h"

using korv_lib::uri_list_paths;
using Paths = std::vector<std::string>;

// Feeds dropped URI lists to uri_list_paths and compares the local paths it returns. Lines may end
// in LF or CRLF, and an unusable line is skipped without losing the ones after it.
TEST(UriListPaths, FileUrisBecomeDecodedPathsAndTheRestIsLeftOut) {
  struct Case {
    std::string list;
    Paths want;
  };
  // Query and fragment are cut off before decoding: in "q%3F%23.mp3?query#frag" the encoded signs
  // survive as part of the name.
  const std::vector<Case> cases = {
      {"file:///music/a%20b%C3%A9.mp3\r\nfile:///music/c.ogg\r\n", {"/music/a bé.mp3", "/music/c.ogg"}},
      {"file:///x\nfile://localhost/y\nFILE://LocalHost/z\nfile:/w", {"/x", "/y", "/z", "/w"}},
      {"# a comment\r\n\r\nfile:///kept", {"/kept"}},
      {"https://example.invalid/a.mp3\nsmb://host/share/b.mp3\nfile://otherhost/c.mp3", {}},
      {"file:///a%00b\nfile:///ok", {"/ok"}},                    // NUL never reaches a path
      {"file:relative/x\nfile://\nfile:", {}},                    // not absolute
      {"file:///q%3F%23.mp3?query#frag", {"/q?#.mp3"}},            // encoded ? and # are names
      {"file:///bad%FF.mp3", {"/bad\xEF\xBF\xBD.mp3"}},            // not UTF-8: replaced
      {"file:///a%2Fb", {"/a/b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_list_paths(c.list), c.want) << c.list;
}
