/*
 * Checks how visualizer packages are read, compared, listed and served, from the manifest text up
 * to the answer for a vis: request. The helpers write small package folders into a temporary
 * directory; list() turns the built-in and user folders into one list, file() finds a request path
 * in that list, and the scheme handler answers through a resolver built on the same two folders.
 * Path cleaning by safe_relative() is tested alone first, then through manifests and requests. The
 * last test applies the same functions to the packages the build produced, so it needs the build's
 * resources folder to exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/visualizers.h"
#include "lib/schemes.h"
#include "support/support.h"
#include "visualizers/visualizers.h"

namespace fs = std::filesystem;
using namespace visualizers;
using testsupport::write_file;

namespace {

// An empty name falls back to the id. The extra text follows the version directly, so it must
// start with a comma.
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "",
                     const std::string& name = "") {
  return R"({"id":")" + id + R"(","name":")" + (name.empty() ? id : name) + R"(","version":")" + version + "\"" +
         extra + "}";
}

// A package folder with its manifest and entry page.
void package(const fs::path& folder, const std::string& id, const std::string& version,
             const std::string& extra = "", const std::string& name = "") {
  // The page is index.html whatever entry the extra text names, so a package with another entry
  // has no file there.
  write_file(folder / "manifest.json", manifest(id, version, extra, name));
  write_file(folder / "index.html", "<p>" + id + " " + version + "</p>");
}

std::vector<std::string> ids(const std::vector<Installed>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.manifest.id + "@" + v.manifest.version + (v.builtin ? "b" : "u"));
  return out;
}

}  // namespace

TEST(Manifest, ReadsObjectsAndArraysWithStrictTypes) {
  // Each optional key gets a value unlike its default, so a key that was not read would show. The
  // unknown key other is ignored.
  Manifest full = manifest_from_text(
      R"({"id":"a","name":"A","version":"1","author":"Me","description":"D","entry":"w/i.html","api":2,)"
      R"("publish":false,"markets":true,"other":[1]})");
  EXPECT_EQ(full, (Manifest{"a", "A", "1", "Me", "D", "w/i.html", 2, false, true}));
  Manifest defaults = manifest_from_text(R"({"id":"a","name":"A","version":"1"})");
  EXPECT_EQ(defaults, (Manifest{"a", "A", "1", "", "", "index.html", 1, true, false}));
  // The array form goes by position: id, name, version, author, description, entry, api, publish,
  // markets. Trailing values may be left out and then take the defaults, but the first three are
  // required and a tenth is refused, as the list of bad texts shows.
  EXPECT_EQ(manifest_from_text(R"(["a","A","1","Me","D","x.html",3,false,true])"),
            (Manifest{"a", "A", "1", "Me", "D", "x.html", 3, false, true}));
  EXPECT_EQ(manifest_from_text(R"(["a","A","1"])"), defaults);

  // Beyond lacking or mistyped values, api has to fit an unsigned 32-bit number: 4294967296 is one
  // too many, while 4294967295 is accepted below. A broken or empty text throws the same
  // FormatError as a wrong field.
  for (const char* bad : {
           R"({"name":"A","version":"1"})",                       // id missing
           R"({"id":"a","name":"A"})",                            // version missing
           R"({"id":1,"name":"A","version":"1"})",                // wrong type
           R"({"id":"a","name":"A","version":"1","author":null})",  // null is not a text
           R"({"id":"a","name":"A","version":"1","api":-1})",
           R"({"id":"a","name":"A","version":"1","api":1.5})",
           R"({"id":"a","name":"A","version":"1","api":4294967296})",
           R"({"id":"a","name":"A","version":"1","publish":"no"})",
           R"({"id":"a","id":"b","name":"A","version":"1"})",  // a key given twice
           R"(["a","A"])", R"(["a","A","1","","","i.html",1,true,false,0])", R"("a")", "{", ""}) {
    EXPECT_THROW(manifest_from_text(bad), FormatError) << bad;
  }
  EXPECT_EQ(manifest_from_text(R"({"id":"a","name":"A","version":"1","api":4294967295})").api, 4294967295u);
}

TEST(Manifest, InstalledJsonKeepsItsKeyOrderAndOptionalKeys) {
  Installed plain{manifest_from_text(manifest("a", "1")), true, "/somewhere/a"};
  // ordered_json keeps the order in which keys were added; plain json would sort them and hide a
  // change. The folder is not part of the output, so the path on disk stays out of it.
  EXPECT_EQ(nlohmann::ordered_json(plain).dump(),
            R"({"id":"a","name":"a","version":"1","author":"","description":"","entry":"index.html","api":1,)"
            R"("builtin":true})");
  // publish and markets appear only when they differ from their defaults, and they go before
  // builtin.
  Installed both{manifest_from_text(manifest("a", "1", R"(,"publish":false,"markets":true)")), false, "/x"};
  EXPECT_EQ(nlohmann::ordered_json(both).dump(),
            R"({"id":"a","name":"a","version":"1","author":"","description":"","entry":"index.html","api":1,)"
            R"("publish":false,"markets":true,"builtin":false})");
  // The defaults are not written out as keys.
  Installed defaults{manifest_from_text(manifest("a", "1", R"(,"publish":true,"markets":false)")), false, "/x"};
  EXPECT_FALSE(nlohmann::json(defaults).contains("publish"));
  EXPECT_FALSE(nlohmann::json(defaults).contains("markets"));
}

// Versions are split at dots and hyphens and compared number by number; a part that isn't a number
// counts as 0. So 2.0-beta reads as 2, 0, 0 and equals 2.0.0, while 2.0-1 is newer than both. When
// all shared parts are equal the longer one wins: 1.2.0 is newer than 1.2. A part past the 64-bit
// maximum also falls to 0, so 18446744073709551616 is not newer than 1.
TEST(Versions, CompareByNumbersBetweenDotsAndHyphens) {
  struct Case {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},      {"1.9", "1.10", false},    {"1.2.0", "1.2", true},
      {"1.2", "1.2.0", false},    {"2.0-beta", "2.0.0", false}, {"2.0.0", "2.0-beta", false},
      {"2.0-1", "2.0-beta", true}, {"v2", "0", false},        {"1", "v2", true},
      {"+3", "2", true},          {"1.2", "1.2", false},     {"18446744073709551616", "1", false},
      {"18446744073709551615", "1", true}, {"1..2", "1.0.2", false}, {"", "0", false},
      {"0", "", false},            {"1.-1", "1.0.1", false},
  };
  // The comparison is strict: equal versions are not newer in either direction, which lets the
  // built-in package win a tie in list().
  for (const auto& c : cases) EXPECT_EQ(newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Empty and single-dot segments are dropped, so a//b/./c.js becomes a/b/c.js. A double dot is
// refused even where the path would stay inside, as in a/../b.js, and so is a leading slash. The
// last segment needs a stem and an allowed extension; case is ignored in the check but kept in the
// result.
TEST(SafeRelative, CleansOrRefusesPaths) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"index.html", "index.html"}, {"./web/index.html", "web/index.html"}, {"a//b/./c.js", "a/b/c.js"},
      {"Shaders/Main.GLSL", "Shaders/Main.GLSL"}, {"a/b.css/", "a/b.css"}, {"x.WOFF2", "x.WOFF2"},
      {"../index.html", nullptr}, {"a/../b.js", nullptr}, {"/index.html", nullptr}, {"main.htm", nullptr},
      {".js", nullptr}, {"a/.js", nullptr}, {"readme", nullptr}, {"a.", nullptr}, {"", nullptr}, {".", nullptr},
      {"./", nullptr}, {"shader.frag", nullptr}, {"evil.sh", nullptr}, {"a/..", nullptr},
  };
  for (const auto& c : cases) {
    auto got = safe_relative(c.in);
    if (c.out)
      EXPECT_EQ(got, std::optional<std::string>(c.out)) << c.in;
    else
      EXPECT_EQ(got, std::nullopt) << c.in;
  }
  for (const char* ext : {"js", "mjs", "md", "html", "css", "json", "wasm", "woff2", "png", "jpg", "jpeg", "webp",
                          "gif", "svg", "glsl", "txt"})
    EXPECT_TRUE(safe_relative(std::string("f.") + ext)) << ext;
  // The explicit length of 5 keeps the NUL byte and the .js after it in the string; without it the
  // text would end after the a and fail merely for having no extension.
  EXPECT_FALSE(safe_relative(std::string("a\0.js", 5)));
}

TEST(Packages, ReadManifestChecksFolderIdAndEntry) {
  testsupport::TempDir dir;
  package(dir / "waves", "waves", "1");
  package(dir / "Waves", "waves", "1");
  // One character over the limit: an id of 64 is accepted below, 65 is not.
  const std::string long_id(65, 'a');
  package(dir / long_id, long_id, "1");
  package(dir / std::string(64, 'a'), std::string(64, 'a'), "1");
  package(dir / "a_b", "a_b", "1");
  package(dir / "Up", "Up", "1");
  package(dir / "up", "Up", "1");
  package(dir / "escape", "escape", "1", R"(,"entry":"../index.html")");
  package(dir / "root", "root", "1", R"(,"entry":"/index.html")");
  package(dir / "htm", "htm", "1", R"(,"entry":"main.htm")");
  package(dir / "dot", "dot", "1", R"(,"entry":"./web/index.html")");
  fs::create_directories(dir / "nomanifest");
  write_file(dir / "badjson/manifest.json", "{");

  EXPECT_TRUE(read_manifest(dir / "waves"));
  EXPECT_TRUE(read_manifest(dir / std::string(64, 'a')));
  // The c_str() keeps all elements of the braced list const char*, since its type can't be deduced
  // from a mix with std::string. Waves fails because the folder name must match the id exactly; Up
  // and a_b fail although they match, because capitals and underscores are not allowed in an id.
  for (const std::string bad : {"Waves", long_id.c_str(), "a_b", "Up", "up", "escape", "root", "htm", "nomanifest",
                                "badjson", "missing"})
    EXPECT_FALSE(read_manifest(dir / bad)) << bad;
  auto dot = read_manifest(dir / "dot");
  ASSERT_TRUE(dot);
  // The entry passes the path check in cleaned form, yet the manifest keeps the original text. No
  // web/index.html exists in this folder, so read_manifest() doesn't require the entry page to be
  // there.
  EXPECT_EQ(dot->entry, "./web/index.html");  // kept as written
}

TEST(Packages, ListPrefersNewerVersionsThenTheBuiltInOneAndSortsByName) {
  testsupport::TempDir dir;
  const fs::path builtin = dir / "builtin", user = dir / "user";
  package(builtin / "quarlo", "quarlo", "1.2", "", "Quarlo");
  package(user / "quarlo", "quarlo", "1.10", "", "Quarlo");
  package(builtin / "scope", "scope", "2.0", "", "scope");
  package(user / "scope", "scope", "2.0", "", "scope");
  package(builtin / "old", "old", "3", "", "Écho");
  package(user / "old", "old", "2", "", "Écho");
  package(user / "zed", "zed", "1", "", "Ábc");  // lower-cased "á" sorts after ASCII letters
  package(user / ".quarlo.new", "quarlo", "9");   // a staging folder never lists
  // Neither a plain file nor a broken neighbour may disturb the listing; a link to a package
  // folder counts as a package.
  write_file(user / "plain-file", "not a folder");
  fs::create_directories(dir / "elsewhere");
  package(dir / "elsewhere/linked", "linked", "1", "", "Linked");
  fs::create_directory_symlink(dir / "elsewhere/linked", user / "linked");

  // The version 1.10 beats 1.2 because parts compare as numbers, equal 2.0 goes to the built-in
  // scope, and the built-in 3 beats the user's 2. The order follows the names, not the ids: zed is
  // called Ábc and so comes before old, which is called Écho.
  EXPECT_EQ(ids(list(builtin, user)),
            (std::vector<std::string>{"linked@1u", "quarlo@1.10u", "scope@2.0b", "zed@1u", "old@3b"}));
  // A folder that cannot be read lists nothing; the other is still listed.
  EXPECT_EQ(ids(list(dir / "nothing-here", "")), std::vector<std::string>{});
  EXPECT_EQ(ids(list("", builtin)).size(), 3u);
}

TEST(Packages, FileResolvesRequestPathsInsideListedPackages) {
  testsupport::TempDir dir;
  const fs::path user = dir / "user";
  package(user / "quarlo", "quarlo", "1");
  write_file(user / "quarlo/Shaders/Main.GLSL", "void main(){}");
  write_file(user / "quarlo/shader.frag", "x");
  // These files exist on disk, so when a request for one finds nothing the reason is the path rule
  // and not a lacking file. The same holds for x, which has a page but no manifest and is
  // therefore not listed.
  write_file(user / "quarlo/.js", "x");
  write_file(user / "x/index.html", "not a package");
  // A folder with an allowed extension passes the path check, so only a test for a regular file
  // can turn it away.
  fs::create_directories(user / "quarlo/folder.js");
  const auto installed = list(dir / "none", user);

  // The first segment picks the package by id and the rest goes through the path rules. Extra
  // leading slashes are skipped, but a request without a file name finds nothing; the entry page
  // is not filled in.
  struct Case {
    const char* request;
    const char* mime;  // nullptr: nothing
  } cases[] = {
      {"/quarlo/index.html", "text/html; charset=utf-8"},
      {"///quarlo/index.html", "text/html; charset=utf-8"},
      {"/quarlo/Shaders/Main.GLSL", "text/plain; charset=utf-8"},
      {"/quarlo/../x/index.html", nullptr}, {"/quarlo/shader.frag", nullptr}, {"/quarlo/.js", nullptr},
      {"/quarlo", nullptr}, {"/quarlo/", nullptr}, {"/nosuch/index.html", nullptr}, {"/quarlo/folder.js", nullptr},
      {"/quarlo/missing.js", nullptr},
  };
  for (const auto& c : cases) {
    auto found = file(installed, c.request);
    if (!c.mime) {
      EXPECT_FALSE(found) << c.request;
      continue;
    }
    ASSERT_TRUE(found) << c.request;
    EXPECT_EQ(found->mime, c.mime) << c.request;
    EXPECT_EQ(found->folder, user / "quarlo");
  }
  EXPECT_EQ(file(installed, "/quarlo/Shaders/Main.GLSL")->path, user / "quarlo/Shaders/Main.GLSL");
}

// The extension is matched without regard to case. Unknown or absent extensions fall back to plain
// text, so a page can't be served as HTML by accident.
TEST(Packages, MimeTypesByExtension) {
  struct Case {
    const char *path, *mime;
  } cases[] = {
      {"a.js", "text/javascript; charset=utf-8"}, {"a.MJS", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},       {"a.Html", "text/html; charset=utf-8"},
      {"a.json", "application/json"},             {"a.wasm", "application/wasm"},
      {"a.png", "image/png"},                     {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},                   {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},                   {"d/a.svg", "image/svg+xml"},
      {"a.woff2", "font/woff2"},                  {"a.md", "text/plain; charset=utf-8"},
      {"a.glsl", "text/plain; charset=utf-8"},    {"a.txt", "text/plain; charset=utf-8"},
      {"a.exe", "text/plain; charset=utf-8"},     {"README", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime(c.path), c.mime) << c.path;
  EXPECT_EQ(index(), "index.html");
}

TEST(VisScheme, ServesListedPackagesUnderTheirPolicyWithoutCaching) {
  using korv_lib::schemes::vis;
  // Pinned word for word, so a change to the policy has to be made here too. Packages may use
  // inline scripts and eval, but connect-src 'none' blocks fetch and sockets.
  EXPECT_EQ(korv_lib::schemes::VIS_POLICY,
            "default-src 'none'; script-src vis: 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'; "
            "style-src vis: 'unsafe-inline'; img-src vis: data: blob:; font-src vis: data:; worker-src blob:; "
            "connect-src 'none'; form-action 'none'; base-uri 'none'");
  testsupport::TempDir dir;
  const commands::VisDirs dirs{dir / "builtin", dir / "user"};
  package(dirs.builtin / "quarlo", "quarlo", "1");
  write_file(dirs.builtin / "quarlo/a b.js", "js");
  // Made once and used for all requests below, so it has to look at the folders again on each
  // request; otherwise packages added later would not be found.
  const auto resolve = commands::vis_resolver(dirs);

  auto ok = vis("/quarlo/index.html", resolve);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "<p>quarlo 1</p>");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Headers are compared as a list, so their order counts as well.
  EXPECT_EQ(ok.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                 {"Content-Security-Policy", std::string(korv_lib::schemes::VIS_POLICY)},
                                 {"Access-Control-Allow-Origin", "*"},
                                 {"Cache-Control", "no-store"}}));
  // The request path is percent-decoded before the lookup. That is also why %2e%2e below is
  // refused as a double dot.
  EXPECT_EQ(vis("/quarlo/a%20b.js", resolve).body, "js");
  for (const char* bad : {"/quarlo/missing.js", "/quarlo/%2e%2e/quarlo/index.html", "/waves/index.html"}) {
    auto r = vis(bad, resolve);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_TRUE(r.headers.empty()) << bad;
    EXPECT_TRUE(r.body.empty()) << bad;
  }

  // Installed between two requests: the next one is served, and the newer version wins.
  package(dirs.user / "waves", "waves", "1");
  package(dirs.user / "quarlo", "quarlo", "2");
  EXPECT_EQ(vis("/waves/index.html", resolve).status, 200);
  // The user folder now holds version 2 beside the built-in 1, and the same address switches over
  // without a restart.
  EXPECT_EQ(vis("/quarlo/index.html", resolve).body, "<p>quarlo 2</p>");
  fs::remove_all(dirs.user / "waves");
  EXPECT_EQ(vis("/waves/index.html", resolve).status, 404);
}

TEST(BuiltinVisualizers, TheBuildCarriesQuarloScopeAndTicker) {
  // VANTU_BINARY_DIR is a macro from the build, not an environment variable.
  const fs::path builtin = fs::path(VANTU_BINARY_DIR) / "resources" / "visualizers";
  const auto installed = list(builtin, "");
  std::vector<std::string> got;
  for (const auto& v : installed) {
    got.push_back(v.manifest.id);
    EXPECT_TRUE(v.builtin);
    EXPECT_EQ(v.manifest.api, 1u) << v.manifest.id;
    EXPECT_EQ(v.manifest.markets, v.manifest.id == "ticker") << v.manifest.id;
    EXPECT_TRUE(file(installed, "/" + v.manifest.id + "/" + v.manifest.entry)) << v.manifest.id;
    for (const auto& e : fs::recursive_directory_iterator(v.folder)) {
      if (!e.is_regular_file()) continue;
      // A packaged file whose name breaks the path rules could never be served, so it is caught
      // here by name.
      const std::string rel = fs::relative(e.path(), v.folder).string();
      EXPECT_TRUE(safe_relative(rel)) << v.manifest.id << "/" << rel;
    }
  }
  // list() sorts by name, so the ids are sorted before they are compared. This check also catches
  // an empty list, which the loop would pass without a word.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"quarlo", "scope", "ticker"}));
}
