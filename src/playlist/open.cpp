#include "playlist/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "playlist/pls.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace playlist {

namespace {

std::string lowered_extension(std::string_view path) {
  return util::ascii_lower(util::utf8_lossy(util::paths::extension(path).value_or("")));
}

}  // namespace

bool is_playlist(std::string_view path) {
  const std::string ext = lowered_extension(path);
  return ext == "m3u" || ext == "m3u8" || ext == "pls";
}

Listing open(std::string_view path) {
  const std::string name = util::utf8_lossy(util::paths::file_name(path).value_or(""));
  auto failed = [&](std::string_view message) { return Listing{{}, name + ": " + std::string(message)}; };
  const std::string too_big = "too big to be a playlist";

  // A path with NUL would reach the system cut short: it names no file.
  if (path.empty() || util::has_nul(path)) return failed(util::os_error(ENOENT));
  const std::string p(path);
  // Opened without blocking and read only when regular: a named pipe called "x.m3u"
  // must not hold the caller in open() for ever.
  auto fd = util::open_regular_file(p);
  if (!fd) return failed(fd.error());
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return failed(util::os_error(errno));
  if (st.st_size > static_cast<off_t>(MAX_PLAYLIST_BYTES)) return failed(too_big);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(util::os_error(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    // The file may have grown since it was measured, or be a device without end.
    if (bytes.size() > MAX_PLAYLIST_BYTES) return failed(too_big);
  }

  std::string_view body = bytes;
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  const std::string text = util::is_utf8(body) ? std::string(body) : util::latin1_to_utf8(body);
  const std::string base = util::paths::parent(path).value_or("/");

  if (lowered_extension(path) == "pls") return Listing{pls::parse(text, base), std::nullopt};
  Listing listing = m3u::parse(text, base);
  if (listing.error) return failed(*listing.error);
  return listing;
}

}  // namespace playlist
