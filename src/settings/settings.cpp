#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/json.h"
#include "util/text.h"

namespace settings {

namespace {

using nlohmann::json;

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_all(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// Writes the bytes to a fresh file of mode 0600 and forces them to the disk.
// Answers 0 or the errno of the failure.
int write_synced(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = 0;
  // The file may exist from an earlier failed save with other permission bits; the
  // settings can hold a secret, so the mode is set here and not left to the umask.
  if (::fchmod(fd, 0600) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string save_error(int err) { return "could not save settings: " + util::os_error(err); }

}  // namespace

Settings::Settings(std::filesystem::path path, std::map<std::string, json> values, bool bad)
    : path_(std::move(path)), values_(std::move(values)), keep_bad_(bad) {}

std::unique_ptr<Settings> Settings::load(std::filesystem::path path) {
  std::map<std::string, json> values;
  bool bad = false;
  if (auto bytes = read_all(path)) {
    // The default parse refuses anything but white space after the value; text nested
    // too deep reads as text that does not parse.
    json doc = util::json::parse_or_discarded(*bytes);
    if (doc.is_object()) {
      for (auto& [key, value] : doc.items()) values.emplace(key, value);
    } else {
      bad = true;
    }
  }
  return std::unique_ptr<Settings>(new Settings(std::move(path), std::move(values), bad));
}

json Settings::get(std::string_view key) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = values_.find(std::string(key));
  return it == values_.end() ? json(nullptr) : it->second;
}

std::optional<std::string> Settings::set(const std::string& key, json value) {
  std::unique_lock<std::mutex> hold(lock_);
  values_.insert_or_assign(key, std::move(value));
  return write_file(hold);
}

std::string Settings::serialise(const std::map<std::string, json>& values) {
  json doc = json::object();
  for (const auto& [key, value] : values) doc[key] = value;
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> Settings::write_file(const std::unique_lock<std::mutex>&) {
  const std::string text = serialise(values_);
  std::filesystem::path tmp = path_;
  tmp.replace_extension("tmp");
  const std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) return "no settings folder";

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return save_error(ec.value());

  if (int err = write_synced(tmp, text)) {
    ::unlink(tmp.c_str());
    return save_error(err);
  }

  if (keep_bad_) {
    // Keep the unparsable file for the user before it is replaced. A hard link leaves
    // "settings.json" in place until the rename below swaps in the new file.
    std::filesystem::path bad = path_;
    bad += ".bad";
    ::unlink(bad.c_str());
    if (::link(path_.c_str(), bad.c_str()) != 0 && errno != ENOENT) {
      if (::rename(path_.c_str(), bad.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        ::unlink(tmp.c_str());
        return save_error(err);
      }
    }
    ::chmod(bad.c_str(), 0600);
  }

  if (::rename(tmp.c_str(), path_.c_str()) != 0) return save_error(errno);
  keep_bad_ = false;
  sync_folder(folder);
  return std::nullopt;
}

}  // namespace settings
