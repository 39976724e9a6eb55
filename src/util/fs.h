// File-system helpers that never hand a truncated path to the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace util {

// Whether the path names an existing regular file, following symbolic links. A path that
// contains a NUL byte names nothing (the system would read it cut short), so it is false.
bool is_existing_file(std::string_view path);

// Whether the path names an existing folder, following symbolic links; false with NUL.
bool is_existing_dir(std::string_view path);

// Whether the path contains a NUL byte.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens a file the user named for reading, without ever blocking on it: the open is
// non-blocking (a named pipe with no writer, a device), the descriptor is checked with
// fstat to be a regular file (links followed), and only then is O_NONBLOCK cleared.
// Errors are the user's text: the system's ("{} (os error {})"; a folder gives "Is a
// directory (os error 21)", a path with NUL "Invalid argument (os error 22)") or
// "not a regular file" for a pipe, device or socket.
util::Result<UniqueFd> open_regular_file(const std::string& path);

// The same for callers that need the failure as a number: an empty descriptor with
// `error` set to the errno value (EINVAL for a path with NUL, EISDIR for a folder) or to
// NOT_REGULAR for a pipe, device or socket.
inline constexpr int NOT_REGULAR = -1;
UniqueFd open_regular_fd(const std::string& path, int& error);

// The whole contents of a regular file opened as `open_regular_file` does, at most
// `max_bytes` of them: a larger file (by its size, or by what reading finds, should it
// grow) fails with "larger than {max_bytes} bytes". Other errors as `open_regular_file`,
// or the system's text of a failed read.
util::Result<std::string> read_regular_file(const std::string& path, size_t max_bytes);

}  // namespace util
