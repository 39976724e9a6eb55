/*
 * Runs install() on ZIP archives built in memory and checks what is left in the user folder
 * afterwards. The fixture first installs version 1 of the package waves, so a completed swap
 * (version 2 listed) can be told from a refused one (version 1 still listed). entry_for() supplies
 * the catalog's side of the comparison and make_zip() the downloaded side, while list() reads the
 * outcome back from disk. Names starting with a dot are work in progress, so none may remain after
 * success or failure.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "skins/fixtures.h"
#include "support/support.h"
#include "visualizers/catalog.h"

namespace fs = std::filesystem;
using namespace visualizers;
using skin_fixtures::make_zip;
using skin_fixtures::ZipEntry;
using testsupport::write_file;

namespace {

// The cast matters: std::toupper is undefined for negative values, which a plain char can hold.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extra text is pasted in right after the version, so it has to bring its own leading comma.
std::string manifest_text(const std::string& id, const std::string& version, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"Waves","version":")" + version + "\"" + extra + "}";
}

// The checksum is computed from the archive handed in, so install() gets past that check unless a
// test overwrites sha256.
Published entry_for(const std::string& archive, const std::string& id = "waves", const std::string& version = "2") {
  Published p;
  p.manifest.id = id;
  p.manifest.name = "Waves";
  p.manifest.version = version;
  p.url = "https://example.invalid/" + id + ".zip";
  p.sha256 = testsupport::sha256_hex(archive);
  return p;
}

std::vector<ZipEntry> good_entries(const std::string& version = "2") {
  return {{"manifest.json", manifest_text("waves", version)}, {"index.html", "<p>v" + version + "</p>"}};
}

// The installed version of waves, or "" when none is listed.
std::string listed_version(const fs::path& user) {
  for (const auto& v : list("", user))
    if (v.manifest.id == "waves") return v.manifest.version;
  return "";
}

// Looks only at direct children of the user folder, which is where .waves.new and .waves.old would
// sit.
std::vector<std::string> dot_folders(const fs::path& user) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(user))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  return out;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string old = make_zip(good_entries("1"));
    // A fatal failure in SetUp keeps the test body from running, so no test starts without version
    // 1 in place.
    ASSERT_EQ(install(entry_for(old, "waves", "1"), old, user), std::nullopt);
    ASSERT_EQ(listed_version(user), "1");
  }
  // Keep dir above user: members are initialised in order of declaration, and user is built from
  // dir.
  testsupport::TempDir dir;
  fs::path user = dir / "user";
};

}  // namespace

TEST_F(Install, UnpacksOnlyAllowedFilesAtThePackageTopAndSwapsIn) {
  // The leading waves/ is dropped and backslashes count as separators, so waves\Assets\Logo.PNG
  // lands at Assets/Logo.PNG. Only the first waves goes: waves/sub/waves/x.js becomes
  // sub/waves/x.js. The .doc file, the paths with .. and the absolute path are left out without
  // failing the install.
  const std::string zip = make_zip({{"waves/", ""},
                                    {"waves/manifest.json", manifest_text("waves", "2")},
                                    {"waves/index.html", "<p>v2</p>", false},
                                    {"waves\\Assets\\Logo.PNG", "png"},
                                    {"waves/readme.doc", "doc"},
                                    {"../evil.js", "evil"},
                                    {"waves/../../evil2.js", "evil"},
                                    {"/abs.js", "abs"},
                                    {"waves/sub/waves/x.js", "nested"}});
  Published entry = entry_for(zip);
  // Upper case and surrounding white space do not matter.
  entry.sha256 = " " + upper(entry.sha256) + "\n";
  ASSERT_EQ(install(entry, zip, user), std::nullopt);
  EXPECT_EQ(listed_version(user), "2");
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(user / "waves"))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), user / "waves").string());
  // Directory order is unspecified, so the paths are sorted before the comparison with the full
  // list.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Assets/Logo.PNG", "index.html", "manifest.json", "sub/waves/x.js"}));
  EXPECT_EQ(testsupport::read_file(user / "waves/index.html"), "<p>v2</p>");
  EXPECT_FALSE(fs::exists(dir / "evil.js"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil2.js"));
  EXPECT_TRUE(dot_folders(user).empty());
}

TEST_F(Install, FailuresKeepTheOldVersionAndLeaveNoStagingFolder) {
  std::vector<ZipEntry> many = good_entries();
  // Together with manifest.json and index.html these make 301 entries.
  for (int i = 0; i < 299; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  // Declared sizes adding up to 52,428,801 bytes.
  const std::string first = manifest_text("waves", "2");
  // Only the declared size of big.js is changed; its data stays one byte. The manifest's length, 1
  // for index.html and the patched size add up to one byte more than 50 MiB, so the refusal has to
  // come from the declared sizes.
  std::string huge = make_zip({{"manifest.json", first}, {"index.html", "x"}, {"big.js", "y"}});
  skin_fixtures::patch(huge, "big.js", skin_fixtures::Field::Size, uint32_t(52'428'801 - first.size() - 1));
  std::string under = make_zip({{"manifest.json", manifest_text("waves", "2")},
                                {"index.html", std::string(5000, 'a')}});
  // The opposite case: 5,000 bytes declared as 100. The declared sum is tiny, so the excess shows
  // only in the data itself.
  skin_fixtures::patch(under, "index.html", skin_fixtures::Field::Size, 100);

  // The rows fail at different stages, from the checksum to the writing of files. In the last one
  // a.js is written as a file, and a.js/b.js then needs a folder of that name, which the system
  // refuses with ENOTDIR, number 20 on Linux.
  struct Case {
    const char* what;
    std::string zip;
    std::string error;
    std::string sha = "";  // empty: the archive's own
  } cases[] = {
      {"checksum", make_zip(good_entries()), "the download doesn't match the catalog's checksum", std::string(64, '0')},
      {"short checksum", make_zip(good_entries()), "the download doesn't match the catalog's checksum", "abc"},
      {"not a zip", "not a zip at all", "the download is not a ZIP archive"},
      {"301 entries", make_zip(many), "too many files"},
      {"declared sizes", huge, "unpacks too large"},
      {"under-declared entry", under, "unpacks too large"},
      {"no manifest", make_zip({{"index.html", "x"}}), "no manifest.json"},
      {"bad manifest", make_zip({{"manifest.json", R"({"id":"waves"})"}, {"index.html", "x"}}),
       "bad manifest.json: missing field `name`"},
      {"other id", make_zip({{"manifest.json", manifest_text("other", "2")}, {"index.html", "x"}}),
       "the package doesn't match the catalog"},
      {"version text", make_zip({{"manifest.json", manifest_text("waves", "2.0")}, {"index.html", "x"}}),
       "the package doesn't match the catalog"},
      {"entry escapes", make_zip({{"manifest.json", manifest_text("waves", "2", R"(,"entry":"../x.html")")}}),
       "../x.html is missing"},
      {"entry missing", make_zip({{"manifest.json", manifest_text("waves", "2", R"(,"entry":"web/main.html")")}}),
       "web/main.html is missing"},
      {"file then folder", make_zip({{"manifest.json", manifest_text("waves", "2")}, {"a.js", "x"}, {"a.js/b.js", "y"}}),
       "Not a directory (os error 20)"},
  };
  // All rows share one user folder, so version 1 must survive each failure for the next row to
  // start from the same state.
  for (const auto& c : cases) {
    Published entry = entry_for(c.zip);
    if (!c.sha.empty()) entry.sha256 = c.sha;
    EXPECT_EQ(install(entry, c.zip, user), std::optional<std::string>(c.error)) << c.what;
    EXPECT_EQ(listed_version(user), "1") << c.what;
    EXPECT_TRUE(dot_folders(user).empty()) << c.what;
  }
  // A version written differently is another text, though the same number.
  const std::string zip = make_zip(good_entries("1.2.1"));
  EXPECT_EQ(install(entry_for(zip, "waves", "1.2.01"), zip, user), "the package doesn't match the catalog");
}

TEST_F(Install, AFailedSwapPutsThePreviousVersionBack) {
  const std::string zip = make_zip(good_entries());
  int calls = 0;
  // Replaces rename(): the second call fails with EACCES, the others reach the real function, so
  // the old version can be moved back.
  InstallSeams second_fails{[&](const char* from, const char* to) {
    if (++calls == 2) {
      errno = EACCES;
      return -1;
    }
    return ::rename(from, to);
  }};
  EXPECT_EQ(install(entry_for(zip), zip, user, second_fails), "Permission denied (os error 13)");
  EXPECT_EQ(calls, 3);  // out of the way, in (failing), back
  EXPECT_EQ(listed_version(user), "1");
  EXPECT_TRUE(dot_folders(user).empty());

  // Here the first rename already fails, so version 1 never left its place.
  InstallSeams first_fails{[](const char*, const char*) {
    errno = EBUSY;
    return -1;
  }};
  EXPECT_EQ(install(entry_for(zip), zip, user, first_fails), "Device or resource busy (os error 16)");
  EXPECT_EQ(listed_version(user), "1");
  EXPECT_TRUE(dot_folders(user).empty());

  // The same archive now goes in with the real rename, so the failed tries left nothing that
  // blocks a later one.
  EXPECT_EQ(install(entry_for(zip), zip, user), std::nullopt);
  EXPECT_EQ(listed_version(user), "2");
}

TEST_F(Install, NeverWritesThroughALinkLeftInTheUserFolder) {
  fs::create_directories(dir / "outside");
  // The links take the names install() uses beside the package. Following them would unpack into
  // outside, so they have to be replaced as links.
  fs::create_directory_symlink(dir / "outside", user / ".waves.new");
  fs::create_directory_symlink(dir / "outside", user / ".waves.old");
  const std::string zip = make_zip(good_entries());
  EXPECT_EQ(install(entry_for(zip), zip, user), std::nullopt);
  EXPECT_EQ(listed_version(user), "2");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_TRUE(dot_folders(user).empty());
}
