/*
 * Answers a logo address with PNG bytes from a disk cache, filling a missing entry from the
 * network. The cache file's size and age decide whether it is answered at once or the address goes
 * through parsing, a host check, download, decoding, shrinking and PNG encoding. Success and
 * failure alike end in one cache write, where an empty file stands for failure. The same
 * local-address test runs twice, on the resolved host before the request and on each connection
 * during it. Nothing is shared in memory between calls; they meet only in the cache folder.
 */
#include "radio/favicon.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "library/art_image.h"
#include "radio/browser_api_http.h"
#include "url/url.h"
#include "util/text.h"

namespace radio::favicon {

namespace {

namespace fs = std::filesystem;

bool in_v4(uint32_t a, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (a & mask) == net;
}

bool local_v4(uint32_t a) {
  return in_v4(a, 0x0A000000, 8) || in_v4(a, 0x7F000000, 8) || in_v4(a, 0xAC100000, 12) ||
         in_v4(a, 0xC0A80000, 16) || in_v4(a, 0xA9FE0000, 16) || in_v4(a, 0x64400000, 10) || a == 0 ||
         a == 0xFFFFFFFF;
}

bool local_v6(const uint8_t* b) {
  static const uint8_t zeros[16] = {0};
  // ::/96 holds ::, ::1 and the IPv4-compatible addresses.
  if (std::memcmp(b, zeros, 12) == 0) return true;
  // ::ffff:0:0/96, IPv4-mapped.
  if (std::memcmp(b, zeros, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF) return true;
  // Masking off the lowest bit lets both fc and fd match.
  if ((b[0] & 0xFE) == 0xFC) return true;                   // fc00::/7
  // Only the top two bits of the second byte count, so fe80 to febf match and fec0 does not.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  return false;
}

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

// True when the address must not be connected to. A local address passes only if its inet_ntop
// text equals an entry of `allowed` exactly, so another spelling of the same IPv6 address would
// not match.
bool refused(const sockaddr* address, socklen_t length, const Options& options) {
  if (!is_local(address, length)) return false;
  if (options.allowed.empty()) return true;
  auto text = address_text(address);
  return std::find(options.allowed.begin(), options.allowed.end(), text) == options.allowed.end();
}

// An RGBA PNG, so a logo keeps its transparency on whatever the page puts behind it.
std::optional<std::string> encode_png(const library::art::Image& img) {
  const size_t pixels = size_t(img.width) * img.height;
  std::vector<uint8_t> rgba(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    std::memcpy(&rgba[4 * i], &img.rgb[3 * i], 3);
    // An image without an alpha plane becomes fully opaque.
    rgba[4 * i + 3] = img.alpha.empty() ? 255 : img.alpha[i];
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = img.width;
  image.height = img.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only computes the size needed; the second call writes into a string
  // of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

// Resolves the host; none when it does not resolve or any of its addresses is refused.
bool host_allowed(const std::string& host, uint16_t port, const Options& options) {
  addrinfo hints{};
  // Fixing the socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool ok = true;
  // One refused address rules out the whole host, since the connection might pick any of them. The
  // loop runs to its end so that the list is freed in one place.
  for (addrinfo* a = found; a; a = a->ai_next)
    if (refused(a->ai_addr, a->ai_addrlen, options)) ok = false;
  freeaddrinfo(found);
  return ok;
}

std::optional<std::string> fetch(std::string_view address, const Options& options) {
  std::optional<url::Url> parsed;
  try {
    parsed = url::Url::parse(address);
  } catch (const url::ParseError&) {
    return std::nullopt;
  }
  if ((parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_host() || parsed->host().empty())
    return std::nullopt;
  std::string host = parsed->host();
  // An IPv6 literal stands in brackets in a URL, but getaddrinfo wants it bare: "[2001:db8::1]"
  // becomes "2001:db8::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto port = parsed->port_or_default();
  if (!port || !host_allowed(host, *port, options)) return std::nullopt;

  browser_api::http::Options http;
  http.timeout = options.timeout;
  http.max_body = MAX_BODY;
  http.refuse_larger = false;
  // Through a proxy, the address check would see the proxy's address instead of the logo host's.
  http.no_proxy = true;
  http.ca_file = options.ca_file;
  // Needed besides host_allowed: a redirect can lead to another host, and the name may resolve
  // differently when curl connects. The sense is inverted, as the callback answers true to permit.
  http.check_address = [&options](const sockaddr* a, socklen_t length) { return !refused(a, length, options); };
  auto answer = browser_api::http::get(parsed->href(), {}, http);
  if (!answer || answer->status >= 400) return std::nullopt;

  auto image = library::art::decode_with_alpha(answer->body, PIXEL_CAP, BOUND);
  if (!image) return std::nullopt;
  auto [w, h] = library::art::fit_within(image->width, image->height, BOUND);
  if (w != image->width || h != image->height) *image = library::art::resize(*image, w, h);
  return encode_png(*image);
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string out = std::move(bytes).str();
  if (out.empty()) return std::nullopt;
  return out;
}

// Writes a temporary file in the same folder and renames it over the entry, so a reader finds the
// old file or the complete new one, not a partial one. Without `png` the file stays empty, which
// marks a failure. Errors are dropped: the caller still has its answer, and the next call fetches
// again.
void store(const fs::path& folder, const fs::path& file, const std::optional<std::string>& png) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A number of this thread's own in the name, written without the stream's locale.
  std::string tid = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  fs::path temp = file;
  // "ab12.png" becomes "ab12.<number>.tmp", so threads storing the same address do not write into
  // one file.
  temp.replace_extension(tid + ".tmp");
  bool written;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (png) out.write(png->data(), static_cast<std::streamsize>(png->size()));
    // Closing flushes the buffer, so a full disk shows in the stream state before it is tested.
    out.close();
    written = static_cast<bool>(out);
  }
  if (written) fs::rename(temp, file, ec);
  if (!written || ec) fs::remove(temp, ec);
}

}  // namespace

bool is_local(const sockaddr* address, socklen_t length) {
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
    return local_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
    return local_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  // An unknown family or a length too short for its structure cannot be judged, so it counts as
  // local.
  return true;
}

// Hashes the address text as given, before parsing, so two spellings of one URL have separate
// entries.
fs::path cache_file(const fs::path& folder, std::string_view address) {
  return folder / (util::fnv1a64_hex(address) + ".png");
}

std::optional<std::string> get(const fs::path& folder, std::string_view address, const Options& options) {
  fs::path file = cache_file(folder, address);
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    // A file with content is used whatever its age; only empty ones expire. A failure stored six
    // days ago (518,400 s) is still under RETRY_AFTER, and read_whole turns its empty file into
    // none; after eight days the logo is fetched again.
    bool use = info.st_size > 0;
    if (!use) {
      // A time stamp in the future gives no age: such an entry is fetched again.
      auto written = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
      auto now = std::chrono::system_clock::now();
      use = written <= now && now - written < RETRY_AFTER;
    }
    if (use) return read_whole(file);
  }
  std::optional<std::string> png;
  try {
    png = fetch(address, options);
  } catch (const std::bad_alloc&) {
    // Leaves before `store`, so running out of memory is not remembered as a failed logo.
    throw;
  } catch (...) {
    png.reset();
  }
  store(folder, file, png);
  return png;
}

}  // namespace radio::favicon
