/*
 * Manages a folder of installed skins and serves the parts of the one in use, with built-in parts
 * filling its gaps. The constructor loads the built-in parts; install checks and stores an archive
 * without switching to it, and use_skin loads a stored one into memory through make_current.
 * Lookups go through file, which tries the current skin first. state_lock_ guards the current
 * name, its parts and the version, while flag_lock_ guards the choice between original and classic
 * look. The version rises with each switch, so callers can notice a change.
 */
#include "skins/skins.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <variant>

#include "commands/file_write.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace skins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NOT_INSTALLED_PREFIX = "The skin ";
constexpr std::string_view TOO_BIG = "That file is too big to be a skin.";

std::string not_installed(std::string_view name) {
  return std::string(NOT_INSTALLED_PREFIX) + std::string(name) + " isn't installed any more.";
}

// Reading a skin file fails with the opener's text (the system's, or "not a regular
// file" for a pipe or device, which is never waited on) or is over the limit.
struct ReadError {
  std::string text;
  bool too_big = false;
};

// The whole regular file, at most `limit` bytes, its size checked before reading.
std::variant<std::string, ReadError> read_capped(const std::string& path, uint64_t limit) {
  auto fd = util::open_regular_file(path);
  if (!fd) return ReadError{fd.error()};
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return ReadError{util::os_error(errno)};
  if (uint64_t(st.st_size) > limit) return ReadError{{}, true};
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is no failure, so it is
    // retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadError{util::os_error(errno)};
    if (n == 0) break;
    bytes.append(buf, size_t(n));
    if (bytes.size() > limit) return ReadError{{}, true};  // it grew while being read
  }
  return bytes;
}

bool ends_wsz(std::string_view file) {
  return file.size() >= 4 && util::ascii_lower(file.substr(file.size() - 4)) == ".wsz";
}

// Refusing separators and the two dot names keeps a path built from the name inside the skin
// folder. The explicit length 3 keeps the NUL in the set, where the literal would otherwise end.
bool is_plain_name(std::string_view name) {
  return name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string unicode_lower(const std::string& text) {
  gchar* lower = g_utf8_strdown(text.c_str(), gssize(text.size()));
  std::string out = lower ? lower : text;
  g_free(lower);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Colors& c) {
  j = nlohmann::ordered_json::object();
  j["normal"] = c.normal;
  j["current"] = c.current;
  j["normal_bg"] = c.normal_bg;
  j["selected_bg"] = c.selected_bg;
  j["font"] = c.font;
}

void to_json(nlohmann::ordered_json& j, const State& s) {
  j = nlohmann::ordered_json::object();
  j["look"] = s.original ? "original" : "classic";
  j["current"] = s.current ? nlohmann::ordered_json(*s.current) : nlohmann::ordered_json(nullptr);
  j["installed"] = s.installed;
  j["version"] = s.version;
  nlohmann::ordered_json colors;
  to_json(colors, s.colors);
  j["colors"] = std::move(colors);
  j["vis"] = s.vis;
}

std::string name_from_stem(std::string_view stem) {
  std::string kept;
  for (char c : stem)
    if (c != '/' && c != ':' && c != '\\' && c != '\0') kept += c;
  const std::string_view trimmed = util::trim(kept);
  std::string name;
  size_t pos = 0;
  // Counts code points, not bytes, so the cut at 60 doesn't split a multi-byte character.
  for (int count = 0; pos < trimmed.size() && count < 60; ++count) {
    const size_t start = pos;
    util::next_code_point(trimmed, pos);
    name.append(trimmed.substr(start, pos - start));
  }
  // "." and ".." would install but could never be named again.
  if (name.empty() || name == "." || name == "..") return "Skin";
  return name;
}

Skins::Skins(fs::path builtin_folder, fs::path user_folder) : user_(std::move(user_folder)) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(builtin_folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified. Sorting fixes the winner when two files give one part:
  // "main.png" comes after "main.bmp" and replaces it.
  std::sort(names.begin(), names.end());
  for (const auto& file : names) {
    const std::string lower = util::ascii_lower(file);
    if (classify(lower).first == PartKind::None) continue;
    auto bytes = read_capped((builtin_folder / file).string(), UINT64_MAX);
    if (auto* data = std::get_if<std::string>(&bytes)) {
      if (auto part = part_for(lower, std::move(*data))) builtin_[part->first] = std::move(part->second);
    }
  }
}

std::optional<fs::path> Skins::skin_file(const std::string& name) const {
  if (!is_plain_name(name)) return std::nullopt;
  fs::path exact = user_ / (name + ".wsz");
  struct stat st;
  // lstat also finds a link whose target is gone, so remove can still unlink it.
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  // Listing takes ".wsz" in any case; the file system does not.
  std::error_code ec;
  for (fs::directory_iterator it(user_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // For "Base", "Base.WSZ" fits with 4 + 4 = 8 bytes, while "Base2.wsz" has 9 and doesn't.
    if (file.size() == name.size() + 4 && file.starts_with(name) && ends_wsz(file)) return it->path();
  }
  // With no match the path is returned anyway, so that opening or unlinking it gives the caller an
  // error.
  return exact;
}

util::Result<std::string> Skins::install(const std::string& path) {
  auto read = read_capped(path, FILE_LIMIT);
  if (auto* e = std::get_if<ReadError>(&read)) {
    if (e->too_big) return util::Err{std::string(TOO_BIG)};
    return util::Err{"Can't open " + path + ": " + e->text};
  }
  const std::string& bytes = std::get<std::string>(read);
  // Parsed only as a check, before anything is written: the file's own bytes are stored and these
  // parts dropped.
  if (auto parts = read_wsz(bytes); !parts) return util::Err{parts.error()};

  const auto stem = util::paths::file_stem(path);
  const std::string name = name_from_stem(stem ? *stem : std::string_view("Skin"));

  std::error_code ec;
  fs::create_directories(user_, ec);
  if (ec) return util::Err{util::os_error(ec.value())};
  const fs::path target = user_ / (name + ".wsz");
  if (auto written = commands::write_replacing(target.string(), bytes); !written)
    return util::Err{written.error()};
  // The same name with ".wsz" in another case would list the skin twice.
  for (fs::directory_iterator it(user_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() == name.size() + 4 && file.starts_with(name) && ends_wsz(file) &&
        file != name + ".wsz") {
      // The new file is already in place, so failing to delete an old one doesn't fail the
      // install.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  return name;
}

// Name and parts change under one lock, so no reader sees one skin's name with another's parts.
// Pass classic as false to leave the look as it is. This is the one place that holds both locks,
// state_lock_ first; code that needs both must keep that order.
void Skins::make_current(std::optional<std::string> name, SkinParts parts, bool classic) {
  std::lock_guard state(state_lock_);
  current_ = std::move(name);
  parts_ = std::move(parts);
  ++version_;
  if (classic) {
    std::lock_guard flag(flag_lock_);
    original_ = false;
  }
}

// No name means empty parts, so every lookup falls through to the built-in ones. Reading and
// decoding finish before make_current takes a lock, and any failure returns earlier, leaving the
// skin in use untouched.
util::Result<void> Skins::use_skin(const std::optional<std::string>& name) {
  SkinParts parts;
  if (name) {
    auto file = skin_file(*name);
    if (!file) return util::Err{not_installed(*name)};
    auto read = read_capped(file->string(), FILE_LIMIT);
    if (auto* e = std::get_if<ReadError>(&read)) {
      if (e->too_big) return util::Err{std::string(TOO_BIG)};
      return util::Err{not_installed(*name)};
    }
    auto wsz = read_wsz(std::get<std::string>(read));
    if (!wsz) return util::Err{wsz.error()};
    parts = std::move(wsz.value());
  }
  make_current(name, std::move(parts), true);
  return {};
}

void Skins::use_original() {
  {
    // The flag is set before the version rises. state() reads them the other way round, so one
    // that picks up the new version can't miss this change of look.
    std::lock_guard flag(flag_lock_);
    original_ = true;
  }
  std::lock_guard state(state_lock_);
  ++version_;
}

util::Result<void> Skins::remove(const std::string& name) {
  // Removing the skin in use first falls back to the built-in parts and raises the version,
  // without changing the look.
  if (current() == name) make_current(std::nullopt, {}, false);
  auto file = skin_file(name);
  if (!file) return util::Err{util::os_error(ENOENT)};
  if (::unlink(file->c_str()) != 0) return util::Err{util::os_error(errno)};
  return {};
}

std::vector<std::string> Skins::installed() const {
  std::vector<std::pair<std::string, std::string>> found;  // lower-cased, name
  std::error_code ec;
  for (fs::directory_iterator it(user_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = util::utf8_lossy(it->path().filename().string());
    if (!ends_wsz(file)) continue;
    std::string name = file.substr(0, file.size() - 4);
    // The move is safe beside the call: std::move is only a cast, and the name is emptied when the
    // pair is built, after unicode_lower has returned.
    found.emplace_back(unicode_lower(name), std::move(name));
  }
  // Compares the lower-cased keys alone, so names differing only in case keep the order the
  // directory gave.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (auto& [lower, name] : found) names.push_back(std::move(name));
  return names;
}

std::string Skins::part_text(const std::string& name) const { return file(name).value_or(""); }

State Skins::state() const {
  State s;
  {
    // Held only for this copy, because part_text below goes through file, which takes the same
    // lock.
    std::lock_guard state(state_lock_);
    s.current = current_;
    s.version = version_;
  }
  s.vis = read_viscolor(part_text("viscolor.txt"));
  if (s.vis.size() < 24) {
    auto it = builtin_.find("viscolor.txt");
    const auto fill = read_viscolor(it == builtin_.end() ? "" : it->second);
    // Filled by position: a skin with 10 colours keeps its own 0 to 9 and takes the built-in ones
    // from 10 on.
    for (size_t i = s.vis.size(); i < fill.size(); ++i) s.vis.push_back(fill[i]);
  }
  {
    std::lock_guard flag(flag_lock_);
    s.original = original_;
  }
  s.installed = installed();
  s.colors = read_pledit(part_text("pledit.txt"));
  return s;
}

// "/Main.BMP" is looked up as "main", while "pledit.txt" keeps its extension because the part's
// name includes it. The fallback works part by part, so a skin lacking one bitmap gets just that
// one from the built-in set. The bytes are copied under the lock and stay valid after a switch.
std::optional<std::string> Skins::file(std::string_view request) const {
  while (!request.empty() && request.front() == '/') request.remove_prefix(1);
  std::string name = util::ascii_lower(request);
  if (name.ends_with(".png") || name.ends_with(".bmp")) name.resize(name.size() - 4);
  std::lock_guard state(state_lock_);
  if (auto it = parts_.find(name); it != parts_.end()) return it->second;
  if (auto it = builtin_.find(name); it != builtin_.end()) return it->second;
  return std::nullopt;
}

uint64_t Skins::version() const {
  std::lock_guard state(state_lock_);
  return version_;
}

std::optional<std::string> Skins::current() const {
  std::lock_guard state(state_lock_);
  return current_;
}

}  // namespace skins
