/*
 * Keeps JPEG thumbnails as files named by a hash of the original picture. store hashes the
 * picture, returns early when its thumbnail is already there, and otherwise decodes, shrinks,
 * encodes and writes it; get takes such a key and reads the file back. The two share only the
 * folder and the naming rule, so a change to the file name must be made in both.
 */
#include "library/art.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "library/art_image.h"
#include "util/text.h"

namespace library::art {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Owns a descriptor and closes it once; a negative number means none is held. Copying is deleted
// because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded (a late write error shows here).
  bool close() {
    int fd = fd_;
    // Cleared before closing, so the destructor does not close the number again when another
    // thread may already have been given it.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked, so the loop drops what was written and goes on with the
  // rest.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::optional<std::string> thumbnail_jpeg(std::string_view picture) {
  auto image = decode(picture, COVER_PIXEL_CAP, THUMBNAIL_SIZE);
  if (!image) return std::nullopt;
  auto [w, h] = fit_within(image->width, image->height, THUMBNAIL_SIZE);
  if (w != image->width || h != image->height) *image = resize(*image, w, h);
  return encode_jpeg(*image);
}

}  // namespace

std::string key(std::string_view picture) { return util::fnv1a64_hex(picture); }

bool is_key(std::string_view text) {
  if (text.size() != 16) return false;
  for (char c : text)
    if (!is_hex(c)) return false;
  return true;
}

std::optional<std::string> store(const std::filesystem::path& folder, std::string_view picture) {
  const std::string k = key(picture);
  const std::filesystem::path target = folder / (k + ".jpg");
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return k;

  auto jpeg = thumbnail_jpeg(picture);
  if (!jpeg) return std::nullopt;
  // The thread's kernel id makes the temporary name unique among concurrent writers.
  const std::filesystem::path tmp =
      folder / (k + "-" + std::to_string(long(::syscall(SYS_gettid))) + ".tmp");
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::nullopt;
    bool ok = write_all(fd.get(), *jpeg);
    // close comes first in the condition so that it also runs after a failed write, before the
    // temporary file is removed.
    if (!fd.close() || !ok) {
      ::unlink(tmp.c_str());
      return std::nullopt;
    }
  }
  // Both names lie in the same folder, so the rename swaps the finished file in as one step.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) return std::nullopt;
  return k;
}

std::optional<std::string> get(const std::filesystem::path& folder, std::string_view k) {
  // Only hexadecimal digits get past here, so the key cannot carry a slash or dots that would lead
  // out of the folder.
  if (!is_key(k)) return std::nullopt;
  const std::filesystem::path file = folder / (std::string(k) + ".jpg");
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  // The size only saves reallocations; the loop reads to the end of the file whatever fstat
  // reported.
  bytes.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
  }
  return bytes;
}

}  // namespace library::art
