/*
 * Checks path types and reads whole regular files through an owned descriptor. read_regular_file
 * goes through open_regular_file, which turns the error number from open_regular_fd into text. The
 * descriptor is held in a UniqueFd throughout, so every early return closes it.
 */
#include "util/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.h"

namespace util {

namespace {

bool stat_mode(std::string_view path, mode_t& mode) {
  // c_str() would end at an embedded NUL, and stat would then test a different, shorter path.
  if (path.empty() || has_nul(path)) return false;
  std::string p(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

}  // namespace

bool is_existing_file(std::string_view path) {
  mode_t mode;
  return stat_mode(path, mode) && S_ISREG(mode);
}

bool is_existing_dir(std::string_view path) {
  mode_t mode;
  return stat_mode(path, mode) && S_ISDIR(mode);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // On self-move, the close below would leave fd_ holding a closed number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd open_regular_fd(const std::string& path, int& error) {
  error = 0;
  if (has_nul(path)) {
    error = EINVAL;
    return {};
  }
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
  // checked.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    error = errno;
    return {};
  }
  // Checking the open descriptor, not the path, ties the answer to the file that will be read.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    error = errno;
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    error = NOT_REGULAR;
    return {};
  }
  // Callers get a descriptor with ordinary blocking reads.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    return {};
  }
  return fd;
}

util::Result<UniqueFd> open_regular_file(const std::string& path) {
  int error = 0;
  UniqueFd fd = open_regular_fd(path, error);
  if (error == NOT_REGULAR) return Err{"not a regular file"};
  if (error != 0) return Err{os_error(error)};
  return fd;
}

util::Result<std::string> read_regular_file(const std::string& path, size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return Err{fd.error()};
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return Err{os_error(errno)};
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) return Err{too_large};
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err{os_error(errno)};
    if (n == 0) break;
    // The file can grow after fstat, so the limit is checked again. bytes never exceeds max_bytes,
    // so the subtraction cannot wrap: with a limit of 10 and 8 held, a read of 3 fails as 3 > 2.
    if (static_cast<size_t>(n) > max_bytes - bytes.size()) return Err{too_large};
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace util
