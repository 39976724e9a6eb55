// Station logos against a plain HTTP lab server on 127.0.0.2, the one address the tests
// exempt from the refusal of local addresses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <arpa/inet.h>

#include <png.h>

#include <array>
#include <functional>
#include <map>

#include <cstdlib>

#include "library/art_image.h"
#include "radio/favicon.h"
#include "support/lab_server.h"
#include "support/support.h"
#include "util/text.h"

namespace fs = std::filesystem;
using radio::favicon::Options;
using testsupport::TempDir;

namespace {

// Lets ffmpeg draw its test pattern once for each size and extension and returns the file's bytes.
// The static folder lives as long as the process, so later tests asking for the same size and
// extension reuse the file instead of starting ffmpeg again. The name must therefore carry
// everything that changes the picture.
std::string image(const std::string& extension, int w, int h) {
  static TempDir dir;
  auto path = dir / ("logo" + std::to_string(w) + "x" + std::to_string(h) + "." + extension);
  if (!fs::exists(path))
    testsupport::run_ok({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1", "-frames:v",
                         "1", "-update", "1", path.string()});
  return testsupport::read_file(path);
}

// A w by h RGBA PNG whose pixels `paint` chooses (x, y -> r, g, b, a).
std::string rgba_png(uint32_t w, uint32_t h, const std::function<std::array<uint8_t, 4>(uint32_t, uint32_t)>& paint) {
  // Widening w before the multiplication keeps the product from being computed, and wrapped, in 32
  // bits.
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      auto p = paint(x, y);
      std::copy(p.begin(), p.end(), &px[(size_t(y) * w + x) * 4]);
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out how many bytes are needed and puts that in size. The
  // second call writes into a string of that length, and the resize then trims it to the bytes
  // really written. A row stride of 0 means tightly packed rows, which is how px is laid out.
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr)) throw std::runtime_error("png");
  out.resize(size);
  return out;
}

// A PNG read back as RGBA: width, height and the pixels.
struct Rgba {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> px;
  std::array<int, 4> at(uint32_t x, uint32_t y) const {
    // Rows are packed without padding, so pixel (1, 2) of a 64 wide image starts at byte (2 * 64 +
    // 1) * 4 = 516. Nothing checks the range, so px must not be empty and x and y must lie inside
    // the image. The channels come back as int, which gtest prints as numbers and not as
    // characters.
    const uint8_t* p = &px[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};
Rgba read_rgba(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) throw std::runtime_error("png");
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  // Has to be read before the next line replaces the format: once RGBA is requested, the flag is
  // set whatever the source file held.
  const bool has_alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
  image.format = PNG_FORMAT_RGBA;
  out.px.resize(size_t(out.width) * out.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) throw std::runtime_error("png");
  if (!has_alpha) out.px.clear();  // marks a PNG without an alpha channel
  return out;
}

// Overwrites four bytes at `at` with v, highest byte first, as PNG stores its integers: 30000 is
// 0x7530 and becomes 00 00 75 30. The string must already reach at least to at + 4.
void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// Sets both the access and the modification time to `seconds` ago, so expiry can be tested without
// waiting. A negative value dates the file in the future. A failed ASSERT here returns from this
// helper only, and the calling test carries on.
void age(const fs::path& file, long seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Gives each test an empty cache folder and a lab server whose address the options exempt. Tests
// register replies with serve(), fetch through get() and then look at the entry() file and the
// server's request counts. The replies are shared between the test body and the server's handler,
// so both sides take mutex_.
class Logos : public ::testing::Test {
 protected:
  Logos() : server_([this](const lab::Request& r) { return handle(r); }, nullptr, "127.0.0.2") {
    options_.allowed = {"127.0.0.2"};
    options_.timeout = std::chrono::seconds(30);
  }

  std::string address(const std::string& path) const {
    return "http://127.0.0.2:" + std::to_string(server_.port()) + path;
  }
  void serve(const std::string& path, lab::Reply reply) {
    std::lock_guard hold(mutex_);
    replies_[path] = std::move(reply);
  }
  lab::Reply handle(const lab::Request& r) {
    std::lock_guard hold(mutex_);
    auto it = replies_.find(r.path);
    // A path that was never served answers 404 with an empty body, which is how the tests produce
    // a failed fetch.
    return it == replies_.end() ? lab::Reply{404, ""} : it->second;
  }
  std::optional<std::string> get(const std::string& address) {
    return radio::favicon::get(folder_, address, options_);
  }
  fs::path entry(const std::string& address) const { return radio::favicon::cache_file(folder_, address); }

  TempDir dir_;
  // Built from dir_, so it must be declared after it. The fixture does not create this folder; the
  // code under test has to do so before it can store anything.
  fs::path folder_ = dir_ / "data" / "favicons";
  Options options_;
  std::mutex mutex_;
  std::map<std::string, lab::Reply> replies_;
  // Declared last so that the mutex and the replies exist before the server can call handle(), and
  // are still there while the server is being destroyed.
  lab::Server server_;
};

}  // namespace

TEST_F(Logos, EveryFormatIsStoredAsAThumbnailPngAndServedFromTheCache) {
  for (const char* ext : {"png", "jpg", "bmp", "gif", "webp"}) {
    std::string path = std::string("/logo.") + ext;
    // The content type names no image format, so a logo has to be accepted without its help.
    serve(path, {200, image(ext, 256, 128), "application/octet-stream"});
    auto png = get(address(path));
    ASSERT_TRUE(png) << ext;
    EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto decoded = library::art::decode(*png);
    ASSERT_TRUE(decoded) << ext;
    // The longer side is brought down to 64 and the shape is kept: 256 by 128 is divided by 4 and
    // gives 64 by 32.
    EXPECT_EQ(decoded->width, 64u) << ext;
    EXPECT_EQ(decoded->height, 32u) << ext;
    EXPECT_EQ(entry(address(path)).filename().string(), util::fnv1a64_hex(address(path)) + ".png");
    EXPECT_EQ(testsupport::read_file(entry(address(path))), *png);
    // The second get must return the same bytes while the server still counts one request, which
    // proves the answer came from the cache.
    EXPECT_EQ(get(address(path)), png);
    EXPECT_EQ(server_.count(path), 1u) << ext;
  }
  // Small logos keep their size.
  serve("/small.png", {200, image("png", 16, 16)});
  auto small = library::art::decode(*get(address("/small.png")));
  EXPECT_EQ(small->width, 16u);

  // No temporary files are left; addresses differing in case are different entries.
  for (const auto& f : fs::directory_iterator(folder_)) EXPECT_EQ(f.path().extension(), ".png") << f.path();
  EXPECT_NE(entry(address("/logo.png")), entry(address("/LOGO.png")));
  // Only the lower-case path was served, so this one meets a 404. A cache that ignored case would
  // wrongly answer the stored logo.
  EXPECT_FALSE(get(address("/LOGO.png")));
}

// Logos keep their transparency: an RGBA PNG with straight colour, and scaling lends no
// colour from transparent pixels to their neighbours.
TEST_F(Logos, TransparencyIsKept) {
  // Left half transparent black, right half red at half coverage; one opaque blue corner.
  auto paint = [](uint32_t x, uint32_t y) -> std::array<uint8_t, 4> {
    if (x == 0 && y == 0) return {0, 0, 255, 255};
    return x < 64 ? std::array<uint8_t, 4>{0, 0, 0, 0} : std::array<uint8_t, 4>{255, 0, 0, 128};
  };
  // 128 wide is halved to 64 by 32 and so exercises the scaler; 32 wide is below the limit and
  // keeps its size.
  for (uint32_t w : {128u, 32u}) {
    SCOPED_TRACE(w);
    const uint32_t h = w / 2;
    // Stretches the 128 wide pattern over w. For w = 32, column 15 maps to 60 and is transparent,
    // while column 16 maps to 64 and is red, so the border stays in the middle at both sizes.
    auto source = rgba_png(w, h, [&](uint32_t x, uint32_t y) { return paint(x * 128 / w, y); });
    const std::string path = "/clear" + std::to_string(w) + ".png";
    serve(path, {200, source});
    auto png = get(address(path));
    ASSERT_TRUE(png);
    Rgba got = read_rgba(*png);
    ASSERT_FALSE(got.px.empty()) << "no alpha channel";
    ASSERT_EQ(got.width, std::min(w, 64u));
    const uint32_t half = got.width / 2;
    // Samples the middle of the left half and then the right edge, both far from the border, where
    // scaling must not change the values.
    EXPECT_EQ(got.at(half / 2, got.height / 2)[3], 0);
    EXPECT_EQ(got.at(got.width - 1, got.height / 2), (std::array<int, 4>{255, 0, 0, 128}));
    // Next to the transparent half the red is still red, only less covered.
    auto edge = got.at(half, got.height / 2);
    // Averaging one pixel from each side without weighting would give red 127, a dark fringe.
    // Weighting colour by alpha gives red 255 with alpha 64, so full red here shows that the
    // transparent black lent no colour.
    EXPECT_EQ(edge[0], 255);
    EXPECT_GT(edge[3], 0);
  }
  // An opaque logo stays opaque.
  serve("/logo.png", {200, image("png", 48, 48)});
  Rgba opaque = read_rgba(*get(address("/logo.png")));
  // read_rgba leaves px empty for a PNG without an alpha channel, so even an opaque logo must be
  // stored with one, and at() below needs the pixels.
  ASSERT_FALSE(opaque.px.empty());
  EXPECT_EQ(opaque.at(0, 0)[3], 255);
}

TEST_F(Logos, FailedFetchIsRememberedForSevenDaysAndStoredLogosForever) {
  std::string a = address("/gone.png");
  EXPECT_FALSE(get(a));
  ASSERT_TRUE(fs::exists(entry(a)));
  // A failure is remembered as an empty file, and that file's modification time is what age()
  // shifts below.
  EXPECT_EQ(fs::file_size(entry(a)), 0u);
  EXPECT_FALSE(get(a));
  EXPECT_EQ(server_.count("/gone.png"), 1u);

  // 604,800 seconds are seven days. One minute short of that the failure still stands and the
  // count stays at 1; one second past it, further down, the address is asked again.
  age(entry(a), 604'800 - 60);
  EXPECT_FALSE(get(a));
  EXPECT_EQ(server_.count("/gone.png"), 1u);

  // The logo becomes available before the entry expires, so the retry replaces the empty file with
  // a real picture.
  serve("/gone.png", {200, image("png", 32, 32)});
  age(entry(a), 604'800 + 1);
  auto png = get(a);
  ASSERT_TRUE(png);
  EXPECT_EQ(server_.count("/gone.png"), 2u);

  // An empty entry dated in the future has no age: it is fetched again.
  std::string b = address("/later.png");
  EXPECT_FALSE(get(b));
  // Moves the entry one hour ahead of the clock. Treating that as a fresh failure would keep the
  // logo away for longer than seven days.
  age(entry(b), -3600);
  EXPECT_FALSE(get(b));
  EXPECT_EQ(server_.count("/later.png"), 2u);

  // A stored logo, however old, is served without asking.
  age(entry(a), 400 * 86'400);
  EXPECT_EQ(get(a), png);
  EXPECT_EQ(server_.count("/gone.png"), 2u);
}

TEST_F(Logos, BombsTruncatedBodiesAndNonImagesGiveAnEmptyEntry) {
  // A small PNG declaring 30000 by 30000 pixels, its header checksum made right again.
  std::string bomb = image("png", 8, 8);
  // A PNG opens with an 8 byte signature, then the header chunk's length (4) and type (4), so
  // width lies at 16 and height at 20. The checksum at 29 covers type and data, 4 + 13 = 17 bytes
  // from 12. It is recomputed so that the declared size is what gets the image refused, not a bad
  // checksum. Unpacked as RGBA it would take 3.6 GB.
  put_be32(bomb, 16, 30000);
  put_be32(bomb, 20, 30000);
  put_be32(bomb, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bomb.data() + 12), 17)));
  serve("/bomb.png", {200, bomb});
  // 3,000,000 bytes whose image part lies beyond the first 2,000,000.
  std::string big = std::string(3'000'000 - 100, '\0');
  big.replace(0, 8, "\x89PNG\r\n\x1a\n");
  serve("/big.png", {200, big});
  serve("/text", {200, "<html>not a logo</html>", "text/html"});
  // The body is a valid logo, so the status alone must cause the refusal.
  serve("/error.png", {500, image("png", 8, 8)});
  for (const char* path : {"/bomb.png", "/big.png", "/text", "/error.png"}) {
    EXPECT_FALSE(get(address(path))) << path;
    EXPECT_EQ(fs::file_size(entry(address(path))), 0u) << path;
    EXPECT_EQ(server_.count(path), 1u) << path;
  }
}

TEST_F(Logos, LocalAddressesAreRefusedBeforeAndWhileConnecting) {
  // The target of the redirect: a server on 127.0.0.1, which is not exempt.
  lab::Server inside([](const lab::Request&) { return lab::Reply{200, image("png", 8, 8)}; });
  std::string inner = "http://127.0.0.1:" + std::to_string(inside.port()) + "/logo.png";
  // The first hop is on the exempt address and is allowed; the refusal must come when the redirect
  // leads to an address that is not.
  serve("/moved.png", {302, "", "text/plain", {{"Location", inner}}});
  serve("/fine.png", {200, image("png", 8, 8)});

  const std::string refused[] = {
      address("/moved.png"),
      "http://localhost:" + std::to_string(inside.port()) + "/logo.png",
      inner,
      "http://[::ffff:127.0.0.1]:" + std::to_string(inside.port()) + "/logo.png",
      "http://192.168.1.10/logo.png",
      "http://10.1.2.3/logo.png",
      "http://[fe80::1]/logo.png",
      "http://[::1]/logo.png",
      "data:image/png;base64,iVBORw0KGgo=",
      "file:///etc/passwd",
      "ftp://example.org/logo.png",
      "not an address",
  };
  // A refusal is stored like a failed fetch, as an empty entry, even for text that is no address
  // at all.
  for (const auto& a : refused) {
    EXPECT_FALSE(get(a)) << a;
    ASSERT_TRUE(fs::exists(entry(a))) << a;
    EXPECT_EQ(fs::file_size(entry(a)), 0u) << a;
  }
  // The lab saw the first hop, and the inner server saw nothing: the check came before a request
  // went out, not after the answer.
  EXPECT_EQ(server_.count("/moved.png"), 1u);
  EXPECT_TRUE(inside.requests().empty());

  // Without the exemption the lab itself is local; a proxy in the environment is not used.
  Options strict;
  // The query makes this a different address with its own cache entry. Without it the refusal
  // would be remembered for /fine.png itself, and the proxy check below would get the empty entry
  // instead of fetching.
  EXPECT_FALSE(radio::favicon::get(folder_, address("/fine.png") + "?strict", strict));
  EXPECT_EQ(server_.count("/fine.png"), 0u);
  // Nothing listens on this port, so the fetch could not succeed if the proxy variables were
  // obeyed.
  lab::ClosedPort proxy;
  std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", proxy_address.c_str(), 1);
  setenv("HTTP_PROXY", proxy_address.c_str(), 1);
  auto fine = get(address("/fine.png"));
  // The variables belong to the whole process, so they are removed before the result is checked
  // and cannot reach later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  EXPECT_TRUE(fine);
  EXPECT_EQ(server_.count("/fine.png"), 1u);
}

TEST_F(Logos, AnUnwritableCacheStillAnswersTheLogo) {
  serve("/logo.png", {200, image("png", 8, 8)});
  testsupport::write_file(dir_ / "file", "not a folder");
  // A folder cannot be made below a regular file, so the logo must be answered from the fetched
  // data and not by reading a stored entry back.
  fs::path inside_a_file = dir_ / "file" / "favicons";  // ENOTDIR on every write
  auto png = radio::favicon::get(inside_a_file, address("/logo.png"), options_);
  ASSERT_TRUE(png);
  EXPECT_TRUE(library::art::decode(*png));
}

TEST(LocalAddress, Ranges) {
  struct Case {
    const char* text;
    bool local;
  };
  const Case cases[] = {
      {"10.0.0.1", true},          {"127.0.0.1", true},        {"127.255.1.2", true},
      {"172.16.0.1", true},        {"172.31.255.255", true},   {"172.32.0.1", false},
      {"192.168.1.10", true},      {"169.254.3.4", true},      {"100.64.0.1", true},
      {"100.127.255.255", true},   {"100.128.0.1", false},     {"0.0.0.0", true},
      {"255.255.255.255", true},   {"8.8.8.8", false},         {"11.0.0.1", false},
      {"::", true},                {"::1", true},              {"fc00::1", true},
      {"fdff::1", true},           {"fe80::1", true},          {"febf::1", true},
      {"fec0::1", false},          {"2001:db8::1", false},     {"::ffff:127.0.0.1", true},
      {"::ffff:8.8.8.8", true},    {"::127.0.0.1", true},      {"2a00:1450::1", false},
  };
  for (const auto& c : cases) {
    sockaddr_storage ss{};
    socklen_t length;
    // The colon is the test for IPv6 because the mixed forms in the table contain dots as well.
    if (std::string(c.text).find(':') != std::string::npos) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.text, &a->sin6_addr), 1) << c.text;
      length = sizeof(sockaddr_in6);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.text, &a->sin_addr), 1) << c.text;
      length = sizeof(sockaddr_in);
    }
    // The length is that of the concrete address type, not of the larger storage it sits in.
    EXPECT_EQ(radio::favicon::is_local(reinterpret_cast<sockaddr*>(&ss), length), c.local) << c.text;
  }
}
