/*
 * Answers requests of the private schemes from a path and a callback or value supplied by the
 * caller. A response starts as 404 and becomes 200 only once the bytes are in hand, and a path
 * holding a NUL is turned away before any callback sees it. Favicons take two steps,
 * favicon_address before the fetch and favicon_answer after it, with the fetch left to the caller.
 * Only vis reads the disk here, because its callback names a file instead of returning bytes.
 */
#include "lib/schemes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "playlist/m3u.h"
#include "util/fs.h"
#include "util/text.h"

namespace korv_lib::schemes {

// Scripts, styles, images and fonts only from the "vis" scheme itself; no network, forms
// or base address. An http form of the scheme is left out: nothing here loads add-ons
// over http, and a "*.localhost" source could match a local web server.
const std::string_view VIS_POLICY =
    "default-src 'none'; script-src vis: 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'; "
    "style-src vis: 'unsafe-inline'; img-src vis: data: blob:; font-src vis: data:; worker-src blob:; "
    "connect-src 'none'; form-action 'none'; base-uri 'none'";

namespace {

std::string_view strip_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// realpath follows symbolic links and fails for a path that does not exist, so the folder check in
// vis compares real locations.
std::optional<std::string> real(const std::filesystem::path& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// The whole file, opened as a regular file only (never blocking on a pipe put there).
std::optional<std::string> read_whole(const std::string& path) {
  auto fd = util::open_regular_file(path);
  if (!fd) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    // A signal can interrupt the read before it delivers anything, so it is tried again; other
    // errors discard what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Compares whole segments: "a/../b" is caught, while "a..b/c" passes.
bool has_dot_dot_segment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    // The last segment has no slash after it; ending it at size() puts `start` past the end, which
    // stops the loop.
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Response art(std::string_view path, const ArtLookup& lookup) {
  Response r;
  r.headers = {{"Content-Type", "image/jpeg"}};
  if (!lookup) return r;
  std::string key = util::ascii_lower(strip_slashes(path));
  if (util::has_nul(key)) return r;
  if (auto bytes = lookup(key)) {
    r.status = 200;
    r.body = std::move(*bytes);
  }
  return r;
}

std::optional<std::string> favicon_address(std::string_view path) {
  std::string address = playlist::m3u::percent_decode(strip_slashes(path));
  if (util::has_nul(address)) return std::nullopt;
  return address;
}

Response favicon_answer(std::optional<std::string> png) {
  Response r;
  r.headers = {{"Content-Type", "image/png"}};
  if (png) {
    r.status = 200;
    r.body = std::move(*png);
  }
  return r;
}

Response skin(std::string_view path, const SkinLookup& lookup) {
  Response r;
  // More than three bytes means at least four, so size() - 4 cannot wrap around.
  bool text = path.size() > 3 && path.substr(path.size() - 4) == ".txt";
  r.headers = {{"Content-Type", text ? "text/plain; charset=utf-8" : "image/png"},
               {"Access-Control-Allow-Origin", "*"}};
  if (!lookup || util::has_nul(path)) return r;
  if (auto bytes = lookup(path)) {
    r.status = 200;
    r.body = std::move(*bytes);
  }
  return r;
}

Response vis(std::string_view path, const VisResolve& resolve) {
  Response none;
  // Decoded before the checks, so "%2e%2e" is seen as ".." and "%00" as a NUL.
  std::string decoded = playlist::m3u::percent_decode(path);
  if (!resolve || util::has_nul(decoded) || has_dot_dot_segment(decoded)) return none;
  auto found = resolve(decoded);
  if (!found) return none;
  auto folder = real(found->folder);
  auto file = real(found->file);
  // The file must be longer than the folder, begin with it and have a slash right after it. For
  // the folder "/v/a", "/v/a/x.js" passes, while "/v/ab/x.js" shares the prefix but has "b" at
  // index 4 and is refused.
  if (!folder || !file || file->size() <= folder->size() || file->compare(0, folder->size(), *folder) != 0 ||
      (*file)[folder->size()] != '/')
    return none;
  auto bytes = read_whole(*file);
  if (!bytes) return none;
  Response r;
  r.status = 200;
  r.headers = {{"Content-Type", found->mime},
               {"Content-Security-Policy", std::string(VIS_POLICY)},
               {"Access-Control-Allow-Origin", "*"},
               {"Cache-Control", "no-store"}};
  r.body = std::move(*bytes);
  return r;
}

}  // namespace korv_lib::schemes
