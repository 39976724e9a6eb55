/*
 * Pins how the path functions treat a path as a list of components, using example paths that need
 * not exist on disk. Cleaning up separators and dots is kept apart from resolving "..": canonical
 * and same leave ".." alone, and only fold removes it. The name, parent and relative functions are
 * checked with the same untidy spellings, such as doubled or trailing slashes.
 */
#include <gtest/gtest.h>

#include "util/path.h"

using namespace util::paths;

TEST(Paths, ComponentsIgnoreRepeatedTrailingAndInnerDots) {
  EXPECT_EQ(canonical("a//b/"), "a/b");
  EXPECT_EQ(canonical("a/./b"), "a/b");
  EXPECT_EQ(canonical("./a"), "./a");  // a leading "." counts
  // The doubled leading slash shrinks to one, but "x/.." stays.
  EXPECT_EQ(canonical("//x/../y"), "/x/../y");
  EXPECT_EQ(canonical("/"), "/");
  EXPECT_TRUE(same("/Music//a.mp3", "/Music/./a.mp3/"));
  EXPECT_FALSE(same("/Music/a.mp3", "/music/a.mp3"));
  EXPECT_FALSE(same("a/../b", "b"));  // no folding: components only
}

TEST(Paths, NameStemExtensionParent) {
  // An absent part and an empty one differ: "/m/a." has the extension "", while "/m/song" has
  // none. A leading dot starts a name, not an extension, so ".hidden" is all stem.
  struct Case {
    std::string path;
    std::optional<std::string> name, stem, ext, parent;
  } cases[] = {
      {"/m/song", "song", "song", std::nullopt, "/m"},
      {"/m/.hidden", ".hidden", ".hidden", std::nullopt, "/m"},
      {"/m/a.b.c", "a.b.c", "a.b", "c", "/m"},
      {"/m/a.", "a.", "a", "", "/m"},
      {"/m/b/", "b", "b", std::nullopt, "/m"},
      {"/m/b/.", "b", "b", std::nullopt, "/m"},
      {"a.mp3", "a.mp3", "a", "mp3", ""},
      {"/m/..", std::nullopt, std::nullopt, std::nullopt, "/m"},
      {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"/a", "a", "a", std::nullopt, "/"},
  };
  // Copies a view into an owned string so both sides of the comparison have one type; an absent
  // value stays absent.
  auto opt = [](std::optional<std::string_view> v) -> std::optional<std::string> {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opt(file_name(c.path)), c.name) << c.path;
    EXPECT_EQ(opt(file_stem(c.path)), c.stem) << c.path;
    EXPECT_EQ(opt(extension(c.path)), c.ext) << c.path;
    EXPECT_EQ(parent(c.path), c.parent) << c.path;
  }
}

TEST(Paths, JoinFoldAndFileNameReplacement) {
  EXPECT_EQ(fold(join("/Music/Lists", "../a.mp3")), "/Music/a.mp3");
  // Four ".." meet only two folders, and the two left over stop at the root.
  EXPECT_EQ(fold(join("/Music/Lists", "../../../../a.mp3")), "/a.mp3");
  // An absolute second path replaces the first one entirely.
  EXPECT_EQ(fold(join("/Music/Lists", "/Other/./b.mp3")), "/Other/b.mp3");
  EXPECT_EQ(fold(join("/Music/Lists", "x//y/")), "/Music/Lists/x/y");
  EXPECT_EQ(fold("../a"), "a");
  EXPECT_EQ(with_file_name("/new/place/x.mp3", "y.mp3"), "/new/place/y.mp3");
  // The trailing slash is ignored, so "place" counts as the file name and is replaced.
  EXPECT_EQ(with_file_name("/new/place/", "y.mp3"), "/new/y.mp3");
  EXPECT_EQ(with_file_name("/", "y.mp3"), "/y.mp3");
}

// The result climbs one ".." for each folder component not shared, then descends.
// "/Music/Album/c.mp3" shares "/Music" with the base, so one ".." leaves "Lists"; "/music/lists"
// shares only the root, since case counts, and needs two.
TEST(Paths, RelativeToFolder) {
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"/Music/Lists/a.mp3", "a.mp3"},
      {"/Music/Lists/Sub/b.mp3", "Sub/b.mp3"},
      {"/Music/Album/c.mp3", "../Album/c.mp3"},
      {"/Volumes/Disk/d.mp3", "../../Volumes/Disk/d.mp3"},
      {"/music/lists/e.mp3", "../../music/lists/e.mp3"},
      {"/Music//Lists/./f.mp3", "f.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative(c.path, "/Music/Lists/"), c.expected) << c.path;
}
