// Replacing a playlist file: the old contents survive every failure.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/file_write.h"
#include "support/support.h"

namespace fs = std::filesystem;
using commands::write_replacing;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  return st.st_mode & 07777;
}

}  // namespace

TEST(WriteReplacing, CreatesAndReplacesKeepingTheMode) {
  TempDir dir;
  const auto target = dir / "list.m3u";
  ASSERT_TRUE(write_replacing(target.string(), "first\n"));
  EXPECT_EQ(read_file(target), "first\n");

  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_replacing(target.string(), "second\n"));
  EXPECT_EQ(read_file(target), "second\n");
  // A replacement made as a new file would get its mode from the umask, so 0640 survives only if
  // it is carried over.
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list.m3u"});  // no temporary left
}

TEST(WriteReplacing, FollowsLinksToTheFileTheyNameAndKeepsTheLinks) {
  TempDir dir;
  fs::create_directories(dir / "real");
  write_file(dir / "real" / "list.m3u", "old\n");
  // A relative link is resolved from the folder that holds it, not from the working directory.
  // Writing through link.m3u therefore takes two hops, first to hop and then to real/list.m3u.
  fs::create_symlink("real/list.m3u", dir / "hop");
  fs::create_symlink(dir / "hop", dir / "link.m3u");  // absolute link to a relative one
  fs::create_symlink("real/new.m3u", dir / "dangling.m3u");

  ASSERT_TRUE(write_replacing((dir / "link.m3u").string(), "new\n"));
  // Renaming a new file onto the path as given would put a plain file where the link was; these
  // checks catch that.
  EXPECT_TRUE(fs::is_symlink(dir / "link.m3u"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_EQ(read_file(dir / "real" / "list.m3u"), "new\n");

  ASSERT_TRUE(write_replacing((dir / "dangling.m3u").string(), "made\n"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.m3u"));
  EXPECT_EQ(read_file(dir / "real" / "new.m3u"), "made\n");
  // The folder of the real file is where a forgotten temporary would show up.
  EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"list.m3u", "new.m3u"}));

  // A link that names itself never reaches a file, so following it must end in an error, not run
  // on.
  fs::create_symlink("loop", dir / "loop");
  auto looped = write_replacing((dir / "loop").string(), "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(WriteReplacing, FailuresLeaveNothingBehind) {
  TempDir dir;
  write_file(dir / "file", "keep");
  fs::create_directories(dir / "folder");
  struct Case {
    std::string path;
    std::string error;
  };
  // The path with a zero byte needs its explicit length of 2, or the literal would end at once.
  // Cut at that byte, it would name "a", and the listing after the loop would show a stray file.
  const Case cases[] = {
      {(dir / "missing" / "list.m3u").string(), "No such file or directory (os error 2)"},
      {(dir / "file" / "list.m3u").string(), "Not a directory (os error 20)"},
      {(dir / "folder").string(), "Is a directory (os error 21)"},
      {(dir / "a").string() + std::string("\0b", 2), "Invalid argument (os error 22)"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = write_replacing(c.path, "text");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "folder"}));
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_TRUE(names_in(dir / "folder").empty());
}

// A folder that refuses new entries (immutable) while its file stays writable.
TEST(WriteReplacing, WritesInPlaceWhenTheFolderRefusesANewFile) {
  TempDir dir;
  fs::create_directories(dir / "locked");
  write_file(dir / "locked" / "list.m3u", "old contents\n");
  if (testsupport::run({"chattr", "+i", (dir / "locked").string()}).status != 0) {
    GTEST_SKIP() << "this file system cannot make a folder immutable";
  }
  // Declared after dir and so destroyed before it: the flag is cleared even when an assertion
  // returns early, and the temporary folder can then be removed.
  struct Unlock {
    fs::path p;
    ~Unlock() { testsupport::run({"chattr", "-i", p.string()}); }
  } unlock{dir / "locked"};

  // An immutable folder takes no new names and no renames, but a file already in it can still be
  // written, which leaves writing in place as the only way.
  ASSERT_TRUE(write_replacing((dir / "locked" / "list.m3u").string(), "new\n"));
  EXPECT_EQ(read_file(dir / "locked" / "list.m3u"), "new\n");
  EXPECT_EQ(names_in(dir / "locked"), std::vector<std::string>{"list.m3u"});

  // With no existing file to write into there is nothing to fall back on, and the folder's refusal
  // is the answer.
  auto refused = write_replacing((dir / "locked" / "other.m3u").string(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Operation not permitted (os error 1)");
}
