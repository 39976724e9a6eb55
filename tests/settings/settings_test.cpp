#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "settings/settings.h"
#include "util/json.h"
#include "support/support.h"

using nlohmann::json;
using settings::Settings;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

}  // namespace

TEST(Settings, ExactBytesKeysInByteOrder) {
  TempDir dir;
  auto path = dir / "data" / "kOrv" / "settings.json";  // no folder yet
  auto s = Settings::load(path);
  EXPECT_EQ(s->set("b", 1), std::nullopt);
  EXPECT_EQ(s->set("a", 2), std::nullopt);
  EXPECT_EQ(read_file(path), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(dir / "data" / "kOrv" / "settings.tmp"));

  // Nested values, empty containers, null, and byte order of keys ("Z" < "a" < "\xC3\xA9").
  EXPECT_EQ(s->set("\xC3\xA9", json::object()), std::nullopt);
  EXPECT_EQ(s->set("Z", nullptr), std::nullopt);
  EXPECT_EQ(s->set("a", json{{"y", json::array()}, {"x", {1, "t"}}}), std::nullopt);
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"Z\": null,\n"
            "  \"a\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      \"t\"\n"
            "    ],\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": 1,\n"
            "  \"\xC3\xA9\": {}\n"
            "}");
  EXPECT_TRUE(s->get("Z").is_null());
  EXPECT_TRUE(s->get("never").is_null());
  EXPECT_EQ(s->get("b"), 1);

  // A fresh load reads the same values back.
  auto again = Settings::load(path);
  EXPECT_EQ(again->get("a"), s->get("a"));
  EXPECT_EQ(again->get("b"), 1);
}

TEST(Settings, EmptyStoreWritesBraces) {
  EXPECT_EQ(Settings::serialise({}), "{}");
}

TEST(Settings, LoadTable) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    bool empty;
  } cases[] = {
      {"missing", std::nullopt, true},
      {"array", "[]", true},
      {"not json", "not json", true},
      {"trailing data", "{}x", true},
      {"empty file", "", true},
      {"number", "3", true},
      {"object with white space", " \n{\"shuffle\": true}\n\t ", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "settings.json";
    if (c.content) write_file(path, *c.content);
    auto s = Settings::load(path);
    if (c.empty) {
      EXPECT_TRUE(s->get("shuffle").is_null()) << c.name;
    } else {
      EXPECT_EQ(s->get("shuffle"), true) << c.name;
    }
    // The file stays as it was until the first set, which writes only the keys set.
    if (c.content) {
      EXPECT_EQ(read_file(path), *c.content) << c.name;
    }
    ASSERT_EQ(s->set("repeat", "all"), std::nullopt) << c.name;
    if (c.empty) {
      EXPECT_EQ(read_file(path), "{\n  \"repeat\": \"all\"\n}") << c.name;
    } else {
      EXPECT_EQ(read_file(path), "{\n  \"repeat\": \"all\",\n  \"shuffle\": true\n}") << c.name;
    }
  }
}

TEST(Settings, UnparsableFileIsKeptAsBadOnce) {
  TempDir dir;
  auto path = dir / "settings.json";
  write_file(path, "{\"half\": ");
  ::chmod(path.c_str(), 0644);
  auto s = Settings::load(path);
  ASSERT_EQ(s->set("shuffle", true), std::nullopt);
  EXPECT_EQ(read_file(dir / "settings.json.bad"), "{\"half\": ");
  EXPECT_EQ(mode_of(dir / "settings.json.bad"), 0600u);
  EXPECT_EQ(read_file(path), "{\n  \"shuffle\": true\n}");
  // Only the first save moves the bad file aside; later ones leave the copy alone.
  ASSERT_EQ(s->set("shuffle", false), std::nullopt);
  EXPECT_EQ(read_file(dir / "settings.json.bad"), "{\"half\": ");

  // A good or missing file leaves no copy.
  TempDir other;
  auto s2 = Settings::load(other / "settings.json");
  ASSERT_EQ(s2->set("x", 1), std::nullopt);
  EXPECT_FALSE(fs::exists(other / "settings.json.bad"));
}

// Nesting past the reader's bound reads as a file that does not parse (once copying such
// a value overflowed the stack at every start); up to the bound it loads and saves.
TEST(Settings, DeeplyNestedFileIsKeptAsBad) {
  const auto nested = [](size_t levels) {
    return "{\"shuffle\": true, \"deep\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  TempDir dir;
  auto path = dir / "settings.json";
  const std::string deep = nested(200000);
  write_file(path, deep);
  auto s = Settings::load(path);
  EXPECT_TRUE(s->get("shuffle").is_null());
  ASSERT_EQ(s->set("repeat", "all"), std::nullopt);
  EXPECT_EQ(read_file(dir / "settings.json.bad"), deep);
  EXPECT_EQ(read_file(path), "{\n  \"repeat\": \"all\"\n}");

  write_file(path, nested(util::json::MAX_DEPTH - 1));
  auto kept = Settings::load(path);
  EXPECT_EQ(kept->get("shuffle"), true);
  ASSERT_EQ(kept->set("repeat", "all"), std::nullopt);
  EXPECT_EQ(Settings::load(path)->get("deep").dump().size(), 2 * (util::json::MAX_DEPTH - 1));
}

TEST(Settings, FailedWriteKeepsValueAndOldFile) {
  // The data folder lies below a regular file: creating it fails with ENOTDIR.
  TempDir dir;
  write_file(dir / "file", "x");
  auto s = Settings::load(dir / "file" / "kOrv" / "settings.json");
  auto err = s->set("shuffle", true);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("could not save settings: ", 0), 0u) << *err;
  EXPECT_NE(err->find("(os error 20)"), std::string::npos) << *err;
  EXPECT_EQ(s->get("shuffle"), true);

  // Writing the temporary file fails (a folder in its place: EISDIR): the old file stays.
  TempDir dir2;
  auto path = dir2 / "settings.json";
  auto good = Settings::load(path);
  ASSERT_EQ(good->set("a", 1), std::nullopt);
  fs::create_directory(dir2 / "settings.tmp");
  err = good->set("b", 2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("could not save settings: ", 0), 0u) << *err;
  EXPECT_EQ(read_file(path), "{\n  \"a\": 1\n}");
  EXPECT_EQ(good->get("b"), 2);
  // Once writing works again, the next set carries the earlier value too.
  fs::remove(dir2 / "settings.tmp");
  ASSERT_EQ(good->set("c", 3), std::nullopt);
  EXPECT_EQ(read_file(path), "{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}");
}

TEST(Settings, NoFolderInPath) {
  auto s = Settings::load("settings.json");
  EXPECT_EQ(s->set("a", 1), std::string("no settings folder"));
}

TEST(Settings, InvalidUtf8ValueDoesNotBlockSaves) {
  TempDir dir;
  auto path = dir / "settings.json";
  auto s = Settings::load(path);
  ASSERT_EQ(s->set("name", std::string("a\xFF" "b")), std::nullopt);
  EXPECT_EQ(read_file(path), "{\n  \"name\": \"a\xEF\xBF\xBD" "b\"\n}");
  ASSERT_EQ(s->set("other", 1), std::nullopt);
  auto again = Settings::load(path);
  EXPECT_EQ(again->get("other"), 1);
  EXPECT_EQ(again->get("name"), "a\xEF\xBF\xBD" "b");
}

TEST(Settings, ConcurrentWritersNeverLeaveABrokenFile) {
  TempDir dir;
  auto path = dir / "settings.json";
  auto s = Settings::load(path);
  ASSERT_EQ(s->set("seed", 0), std::nullopt);
  std::atomic<bool> stop{false};
  std::atomic<int> broken{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = read_file(path);
      auto doc = json::parse(text, nullptr, false);
      if (!doc.is_object() || !doc.contains("seed")) ++broken;
      ++reads;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(s->set("k" + std::to_string(w), json{{"i", i}, {"pad", std::string(500, 'x')}}),
                  std::nullopt);
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(broken, 0);
  EXPECT_GT(reads, 0);
  auto last = Settings::load(path);
  for (int w = 0; w < 4; ++w) EXPECT_EQ(last->get("k" + std::to_string(w))["i"], 24);
}
