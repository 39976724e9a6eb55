// The private schemes' answers for the paths the views ask for, and for hostile ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/schemes.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace korv_lib::schemes;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Calls the handlers of four schemes directly, each with a path and, for art, skins and
// visualizers, a lookup the test supplies. The handler turns the path into a key, asks the lookup
// and builds status, headers and body; a null lookup, as before the data is ready, gives a 404.
// Headers on a 404 differ: art, favicons and skins keep theirs, visualizers send none.
TEST(ArtScheme, KeysFromThePath) {
  std::vector<std::string> asked;
  ArtLookup library = [&](std::string_view key) -> std::optional<std::string> {
    asked.emplace_back(key);
    if (key == "0123456789abcdef") return std::string("JPEG");
    return std::nullopt;
  };
  const Headers jpeg = {{"Content-Type", "image/jpeg"}};
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/0123456789abcdef", 200}, {"///0123456789abcdef", 200}, {"/0123456789ABCDEF", 200},
               {"/0123456789abcdef.jpg", 404}, {"/", 404}, {"", 404}};
  // Each case asks the lookup once, so the indexes into asked below follow the order of the cases.
  // The bare "/" still asks, with an empty key.
  for (const auto& c : cases) {
    Response r = art(c.path, library);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.headers, jpeg) << c.path;
    EXPECT_EQ(r.body, c.status == 200 ? "JPEG" : "") << c.path;
  }
  EXPECT_EQ(asked[2], "0123456789abcdef");  // lower-cased
  EXPECT_EQ(asked[4], "");
  // Before the library runs every request is the 404 form.
  Response early = art("/0123456789abcdef", nullptr);
  EXPECT_EQ(early.status, 404);
  EXPECT_EQ(early.headers, jpeg);
}

// Leading slashes are dropped and percent codes decoded once; an address with an encoded NUL gives
// nullopt instead of a shortened string.
TEST(FaviconScheme, AddressIsDecodedAndNulRefused) {
  EXPECT_EQ(favicon_address("//https%3A%2F%2Fradio.example%2Flogo%20a.png"), "https://radio.example/logo a.png");
  EXPECT_EQ(favicon_address("/http://x.org/a.png?b=1"), "http://x.org/a.png?b=1");
  EXPECT_EQ(favicon_address("/http%3A%2F%2Fx%00.png"), std::nullopt);
  Response miss = favicon_answer(std::nullopt);
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.headers, (Headers{{"Content-Type", "image/png"}}));
  Response hit = favicon_answer(std::string("PNG"));
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(hit.body, "PNG");
}

// The type comes from the path as it arrived, not from what was found: a path ending in ".txt" is
// text even on a 404. Case counts, so "/PLEDIT.TXT" is found but sent as image/png.
TEST(SkinScheme, TypeByTheArrivingPathAndCorsOnBothAnswers) {
  SkinLookup skins = [](std::string_view p) -> std::optional<std::string> {
    if (p == "/pledit.txt" || p == "/PLEDIT.TXT" || p == "/main" || p == "/main.bmp") return std::string("part");
    return std::nullopt;
  };
  auto type = [](const Response& r) { return r.headers.at(0).second; };
  const char* text = "text/plain; charset=utf-8";
  struct Case {
    const char* path;
    int status;
    const char* type;
  } cases[] = {{"/pledit.txt", 200, text}, {"/PLEDIT.TXT", 200, "image/png"}, {"/main", 200, "image/png"},
               {"/main.bmp", 200, "image/png"}, {"/nothing.txt", 404, text}, {".txt", 404, text},
               {"txt", 404, "image/png"}};
  for (const auto& c : cases) {
    Response r = skin(c.path, skins);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(type(r), c.type) << c.path;
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}));
  }
  Response early = skin("/pledit.txt", nullptr);
  EXPECT_EQ(early.status, 404);
  EXPECT_EQ(type(early), text);
}

TEST(VisScheme, ServesOnlyFilesInsideTheVisualizersFolder) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "vis/abc/index.html", "<p>hi</p>");
  testsupport::write_file(dir / "vis/abc/a b.js", "js");
  testsupport::write_file(dir / "vis/secret.txt", "secret");
  testsupport::write_file(dir / "outside.html", "outside");
  fs::create_symlink(dir / "outside.html", dir / "vis/abc/link.html");
  // Stands in for the visualizer list: "/" + identifier + "/" + relative path.
  VisResolve resolve = [&](std::string_view p) -> std::optional<VisFile> {
    // This lookup checks the identifier but not what follows it: "../secret.txt" under abc leads
    // to a file that exists. The 404 for such a path therefore has to come from vis() itself.
    if (p.size() < 2 || p[0] != '/') return std::nullopt;
    auto slash = p.find('/', 1);
    if (slash == std::string_view::npos) return std::nullopt;
    std::string id(p.substr(1, slash - 1));
    if (id != "abc") return std::nullopt;
    fs::path folder = dir / "vis" / id;
    fs::path file = folder / std::string(p.substr(slash + 1));
    if (!fs::exists(file)) return std::nullopt;
    return VisFile{folder, file, file.extension() == ".js" ? "text/javascript" : "text/html"};
  };
  Response ok = vis("/abc/index.html", resolve);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "<p>hi</p>");
  EXPECT_EQ(ok.headers, (Headers{{"Content-Type", "text/html"},
                                 {"Content-Security-Policy", std::string(VIS_POLICY)},
                                 {"Access-Control-Allow-Origin", "*"},
                                 {"Cache-Control", "no-store"}}));
  // The lookup does no decoding, so finding "a b.js" shows that vis() decodes the path before
  // asking.
  EXPECT_EQ(vis("/abc/a%20b.js", resolve).body, "js");
  // The list covers a folder instead of a file, an unknown identifier, plain and encoded "..", an
  // encoded NUL, a link that leaves the folder and a file that isn't there. Each gets the same
  // bare 404.
  for (const char* bad : {"/abc", "/abc/", "/xyz/index.html", "/abc/../secret.txt", "/abc/%2e%2e/secret.txt",
                          "/abc/%2E%2E/%2e%2e/outside.html", "/abc/index.html%00.js", "/abc/link.html",
                          "/abc/missing.html"}) {
    Response r = vis(bad, resolve);
    EXPECT_EQ(r.status, 404) << bad;
    EXPECT_TRUE(r.headers.empty()) << bad;
    EXPECT_TRUE(r.body.empty()) << bad;
  }
  EXPECT_EQ(vis("/abc/index.html", nullptr).status, 404);
  // Pins the policy's length, so a change to its text has to change this number as well.
  EXPECT_EQ(VIS_POLICY.size(), 238u);
}
