#include "commands/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace commands {

namespace {

constexpr int MAX_LINKS = 40;  // as the system's own limit on links in a path

util::Err failed(int err) { return util::Err{util::os_error(err)}; }

// The file a path ends up naming once symbolic links at its end are followed (the
// folders on the way are left to the system). A dangling link gives the missing target.
util::Result<std::string> follow_links(std::string path) {
  for (int hops = 0; hops <= MAX_LINKS; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n;
    while ((n = ::readlink(path.c_str(), target.data(), target.size())) >= 0 &&
           static_cast<size_t>(n) == target.size()) {
      target.resize(target.size() * 2);
    }
    if (n < 0) return failed(errno);
    target.resize(static_cast<size_t>(n));
    path = util::paths::is_absolute(target) ? target
                                            : util::paths::join(util::paths::parent(path).value_or(""), target);
  }
  return failed(ELOOP);
}

util::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The Part's plain write: truncate the existing file and write it again.
util::Result<void> write_in_place(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) return failed(errno);
  return written;
}

}  // namespace

util::Result<void> write_replacing(const std::string& path, std::string_view bytes) {
  if (util::has_nul(path)) return failed(EINVAL);
  if (path.empty()) return failed(ENOENT);
  auto followed = follow_links(path);
  if (!followed) return util::Err{followed.error()};
  const std::string target = std::move(followed.value());

  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return failed(EISDIR);

  const auto parent = util::paths::parent(target);
  const std::string folder = parent && !parent->empty() ? *parent : std::string(".");

  // A fresh hidden name beside the target (hidden, so library scans pass over it).
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".playlist-%08x%08x.tmp", random(), random());
    temp = util::paths::join(folder, name);
    // 0666 and the process's umask, as a plain create would give a new file.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    if (exists && S_ISREG(old.st_mode)) return write_in_place(target, bytes);
    return failed(err);
  }

  auto give_up = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failed(err);
  };
  if (exists) {
    // The replacement keeps the old file's owner where we may set it, and its mode.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not ours to give away: the new file stays ours.
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up(errno);
  }
  if (auto written = write_all(fd, bytes); !written) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return written;
  }
  if (::fsync(fd) != 0) return give_up(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return give_up(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(errno);
  return {};
}

}  // namespace commands
