// The embedded front end: files found by path, decompressed, typed by their names.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "lib/assets.h"

namespace {

// Compresses text with Brotli so that the tests can build an asset table like an embedded one,
// then looks files up by path and compares the decompressed bytes and types. A second test maps
// file names to content types without a table.
std::string pack(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  // The encoder reads n as the room in the buffer and writes back the compressed size, to which
  // the string is then cut.
  size_t n = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const uint8_t*>(raw.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

}  // namespace

TEST(EmbeddedAssets, FindsAndDecompressesByPath) {
  const std::string page = "<!doctype html><title>Vantu Radio</title>", script = std::string(5000, 'x') + ";";
  const std::string p1 = pack(page), p2 = pack(script);
  const std::string broken = p2.substr(0, p2.size() / 2);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The entries point into p1, p2 and broken without copying, so those strings have to live as
  // long as the table is used. The last number is the size after decompression.
  const korv_lib::EmbeddedFile files[] = {
      {"/index.html", "text/html; charset=utf-8", bytes(p1), p1.size(), page.size()},
      {"/assets/main-1a2b.js", "text/javascript", bytes(p2), p2.size(), script.size()},
      {"/assets/broken.js", "text/javascript", bytes(broken), broken.size(), script.size()},
  };
  korv_lib::EmbeddedAssets assets(files, 3);
  EXPECT_EQ(assets.get("/index.html")->bytes, page);
  EXPECT_EQ(assets.get("/")->bytes, page);
  EXPECT_EQ(assets.get("")->content_type, "text/html; charset=utf-8");
  auto js = assets.get("/assets/main-1a2b.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->bytes, script);
  EXPECT_EQ(js->content_type, "text/javascript");
  EXPECT_FALSE(assets.get("/assets/broken.js"));  // damaged data is never served cut short
  // Paths are matched letter for letter: case counts, and ".." isn't resolved to the index page.
  EXPECT_FALSE(assets.get("/INDEX.HTML"));
  EXPECT_FALSE(assets.get("/assets/../index.html"));
}

TEST(EmbeddedAssets, ContentTypes) {
  // Extensions, unlike paths, are matched without regard to case, and a name without one gets the
  // general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/assets/index-9f.js", "text/javascript"}, {"/a.MJS", "text/javascript"}, {"/assets/x.css", "text/css"},
      {"/vantu-icon.svg", "image/svg+xml"},       {"/index.html", "text/html; charset=utf-8"},
      {"/a.png", "image/png"},                    {"/a.json", "application/json"},
      {"/a.wasm", "application/wasm"},            {"/a.woff2", "font/woff2"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_STREQ(korv_lib::content_type_for(path), type) << path;
}
