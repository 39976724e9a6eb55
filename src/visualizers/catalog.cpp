/*
 * Brings the user's visualizers up to date from a published catalog. refresh() downloads and
 * parses the catalog, compares it with what is installed, then fetches and installs new or newer
 * packages one after another. install() checks the download before touching the disk, and
 * unpack_and_swap() builds the package in a staging folder beside its final place, so the
 * installed version is moved aside only after the new one has passed its checks. A damaged catalog
 * ends the whole refresh, while a failed package is reported and the loop goes on.
 */
#include "visualizers/catalog.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "platform/zip.h"
#include "util/fs.h"
#include "util/json_strict.h"
#include "util/text.h"

namespace visualizers {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Refreshes share the user folder and each id's staging folder: one at a time.
std::mutex& refresh_lock() {
  static std::mutex m;
  return m;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 15];
  }
  return out;
}

Published published_from_json(const json& value) {
  if (!value.is_object()) throw FormatError("expected an object");
  Published p;
  p.manifest = manifest_from_json(value);
  auto text = [&](const char* key) -> std::string {
    auto it = value.find(key);
    if (it == value.end()) throw FormatError(std::string("missing field `") + key + "`");
    if (!it->is_string()) throw FormatError(std::string(key) + ": expected a string");
    return it->get<std::string>();
  };
  p.url = text("url");
  p.sha256 = text("sha256");
  // The size may be missing, which leaves the field's default; a given one must be a whole number
  // without a sign, so -1 and 5.0 are both refused.
  if (auto it = value.find("size"); it != value.end()) {
    if (!it->is_number_unsigned()) throw FormatError("size: expected an unsigned integer");
    p.size = it->get<uint64_t>();
  }
  return p;
}

template <class J>
void refreshed_json(J& j, const Refreshed& r) {
  j = J::object();
  j["added"] = r.added;
  j["updated"] = r.updated;
  j["later"] = r.later;
  j["failed"] = r.failed;
}

// Creates `path`'s folders below `base` one by one, never following a link.
std::optional<std::string> make_parents(const fs::path& base, const std::string& relative) {
  size_t at = 0;
  for (;;) {
    const size_t slash = relative.find('/', at);
    // The part after the last slash is the file itself and is left to write_file(): "a/b/c.js"
    // creates "a" and "a/b".
    if (slash == std::string::npos) return std::nullopt;
    const fs::path folder = base / relative.substr(0, slash);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return util::os_error(errno);
    struct stat st;
    // mkdir also gives EEXIST for a file or a link at that place, so the type is checked without
    // following: a link ends as ENOTDIR.
    if (::lstat(folder.c_str(), &st) != 0) return util::os_error(errno);
    if (!S_ISDIR(st.st_mode)) return util::os_error(ENOTDIR);
    at = slash + 1;
  }
}

// Writes a regular file, replacing one written before; never through a link.
std::optional<std::string> write_file(const fs::path& path, std::string_view data) {
  // O_NOFOLLOW covers just the last component, so make_parents() has to check the folders above it
  // first. O_TRUNC lets a later entry with the same path replace an earlier one.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return util::os_error(errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::os_error(errno);
    done += size_t(n);
  }
  // Closed by hand because close can report a write that failed late, which the destructor has no
  // way to pass on. release() comes first so that the destructor does not close the same number
  // again.
  if (::close(fd.release()) != 0) return util::os_error(errno);
  return std::nullopt;
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Steps 6 to 10 of an install, with the staging folder existing; the caller removes it
// on failure.
std::optional<std::string> unpack_and_swap(const Published& entry, const platform::zip::Archive& archive,
                                           const fs::path& user_folder, const fs::path& staging,
                                           const InstallSeams& seams) {
  const std::string& id = entry.manifest.id;
  const std::string prefix = id + "/";
  uint64_t total = 0;
  for (uint64_t i = 0; i < archive.count(); ++i) {
    auto item = archive.entry(i);
    if (!item) return "a file of the package can't be read";
    if (item->is_dir) continue;
    std::string name = item->name;
    for (char& c : name)
      if (c == '\\') c = '/';
    // Packages may hold their files at the top or inside one folder named after the id: for the id
    // "bars", both "manifest.json" and "bars\manifest.json" end as "manifest.json". The
    // backslashes must be turned first, or the prefix would not match.
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
    auto clean = safe_relative(name);
    if (!clean) continue;
    // Declared sizes are added up and tested before the entry is read, so an entry that would pass
    // the limit is not unpacked. The single size is tested too, in case it is large enough to wrap
    // the sum.
    total += item->size;
    if (item->size > UNPACKED_LIMIT || total > UNPACKED_LIMIT) return "unpacks too large";
    if (auto error = make_parents(staging, *clean)) return error;
    bool larger = false;
    auto data = archive.read(*item, &larger);
    // An entry yielding more than it declares would unpack beyond what the total allowed.
    if (larger) return "unpacks too large";
    if (!data) return "a file of the package can't be read (" + *clean + ")";
    if (auto error = write_file(staging / *clean, *data)) return error;
  }

  auto text = util::read_regular_file((staging / "manifest.json").native(), UNPACKED_LIMIT);
  if (!text) return "no manifest.json";
  Manifest manifest;
  try {
    manifest = manifest_from_text(text.value());
  } catch (const FormatError& e) {
    return std::string("bad manifest.json: ") + e.what();
  }
  // An older version inside the package than the catalog states would still count as outdated
  // after the install, and each refresh would download it again.
  if (manifest.id != entry.manifest.id || manifest.version != entry.manifest.version)
    return "the package doesn't match the catalog";
  // The entry as the listing will read it: a refused one would never be listed.
  auto page = safe_relative(manifest.entry);
  if (!page || !util::is_existing_file((staging / *page).native())) return manifest.entry + " is missing";

  auto rename = seams.rename ? seams.rename : [](const char* from, const char* to) { return ::rename(from, to); };
  const fs::path target = user_folder / id;
  const fs::path swap = user_folder / ("." + id + ".old");
  // A folder left from an earlier run would make the rename below fail, as a directory can't
  // replace one that is not empty.
  remove_tree(swap);
  struct stat st;
  // lstat makes a link at the target count as present, even a dangling one, so the link itself is
  // moved aside and not what it points to.
  const bool had = ::lstat(target.c_str(), &st) == 0;
  if (had && rename(target.c_str(), swap.c_str()) != 0) return util::os_error(errno);
  if (rename(staging.c_str(), target.c_str()) != 0) {
    // Saved before the rename back, which may overwrite errno and hide the reason for the failure.
    const int err = errno;
    // Put the previous version back so that it stays listed.
    if (had) (void)rename(swap.c_str(), target.c_str());
    return util::os_error(err);
  }
  remove_tree(swap);
  return std::nullopt;
}

}  // namespace

Catalog catalog_from_text(std::string_view text) {
  json value;
  try {
    // Depth 0 is the outer object, 1 the array and 2 an object inside it, so a repeated "url" in
    // one entry is refused while two entries may each have one. Keys outside these lists return an
    // empty field and may repeat.
    value = util::json_strict::parse(text, [](int depth, std::string_view key) -> std::string_view {
      if (depth == 0 && key == "visualizers") return "visualizers";
      if (depth == 2) {
        for (std::string_view k : MANIFEST_KEYS)
          if (k == key) return k;
        for (std::string_view k : {"url", "sha256", "size"})
          if (k == key) return k;
      }
      return {};
    });
  } catch (const util::json_strict::Error& e) {
    throw FormatError(e.what());
  }
  if (!value.is_object()) throw FormatError("expected an object");
  auto list = value.find("visualizers");
  if (list == value.end()) throw FormatError("missing field `visualizers`");
  if (!list->is_array()) throw FormatError("visualizers: expected an array");
  Catalog catalog;
  for (size_t i = 0; i < list->size(); ++i) {
    try {
      catalog.visualizers.push_back(published_from_json((*list)[i]));
    } catch (const FormatError& e) {
      // Adds the position, as in "visualizers[2]: missing field `url`". One bad entry refuses the
      // whole catalog.
      throw FormatError("visualizers[" + std::to_string(i) + "]: " + e.what());
    }
  }
  return catalog;
}

void to_json(nlohmann::ordered_json& j, const Refreshed& r) { refreshed_json(j, r); }
void to_json(nlohmann::json& j, const Refreshed& r) { refreshed_json(j, r); }

util::Result<std::string> fetch(const http::Options& base, http::Share& share, const std::string& address,
                                size_t limit) {
  http::Options options = base;
  // One byte more than allowed tells a body that just fits from one that was cut: with a limit of
  // 100, 100 bytes pass and 101 are too large.
  options.max_body = limit + 1;
  options.refuse_larger = false;  // cut at limit + 1: anything that long is too large
  http::Fetched fetched = http::fetch(address, {}, options, &share);
  if (auto* failure = std::get_if<http::Failure>(&fetched)) return util::Err{std::move(failure->text)};
  auto& response = std::get<http::Response>(fetched);
  if (response.status >= 400)
    return util::Err{"The requested URL returned error: " + std::to_string(response.status)};
  if (response.status < 200 || response.status > 299)
    return util::Err{"the server answered " + response.status_text()};
  if (response.truncated || response.body.size() > limit) return util::Err{"too large"};
  // `response` is a reference into `fetched`, so without the move the body would be copied.
  return std::move(response.body);
}

std::optional<std::string> install(const Published& entry, std::string_view bytes, const fs::path& user_folder,
                                   const InstallSeams& seams) {
  const std::string& id = entry.manifest.id;
  // The id names folders: only a valid one is installed (the refresh skips the others).
  if (!valid_id(id)) return "the package's id is not valid";
  // Checked before the archive is opened, so the ZIP reader gets only bytes that match the
  // catalog. sha256_hex() writes lower case, so the catalog's text is trimmed and lower-cased to
  // compare.
  if (sha256_hex(bytes) != util::ascii_lower(util::trim(entry.sha256)))
    return "the download doesn't match the catalog's checksum";
  auto archive = platform::zip::Archive::open(bytes);
  if (!archive) return "the download is not a ZIP archive";
  if (archive->count() > MAX_ENTRIES) return "too many files";
  std::error_code ec;
  fs::create_directories(user_folder, ec);
  if (ec) return util::os_error(ec.value());
  const fs::path staging = user_folder / ("." + id + ".new");
  remove_tree(staging);
  std::optional<std::string> error;
  // mkdir fails if the old staging folder could not be removed, so unpacking starts in an empty
  // folder and no earlier files get mixed in.
  if (::mkdir(staging.c_str(), 0777) != 0)
    error = util::os_error(errno);
  else
    error = unpack_and_swap(entry, *archive, user_folder, staging, seams);
  if (error) remove_tree(staging);
  return error;
}

util::Result<Refreshed> refresh(const std::string& address, const fs::path& builtin_folder,
                                const fs::path& user_folder, const http::Options& base, const InstallSeams& seams) {
  std::lock_guard lock(refresh_lock());
  // These settings override the caller's for the catalog and the packages alike; the rest of
  // `base` is kept.
  http::Options options = base;
  options.timeout = std::chrono::seconds(60);
  options.https_only = true;
  options.follow_redirects = true;
  http::Share share;

  auto body = fetch(options, share, address, CATALOG_LIMIT);
  if (!body)
    return util::Err{"Couldn't reach the visualizer catalog (" + body.error() + "). Check your internet connection."};
  Catalog catalog;
  try {
    catalog = catalog_from_text(body.value());
  } catch (const FormatError& e) {
    return util::Err{std::string("The visualizer catalog is damaged: ") + e.what()};
  }

  const auto installed = list(builtin_folder, user_folder);
  Refreshed out;
  for (const Published& entry : catalog.visualizers) {
    const Manifest& m = entry.manifest;
    if (!valid_id(m.id)) continue;
    auto same = std::find_if(installed.begin(), installed.end(),
                             [&](const Installed& v) { return v.manifest.id == m.id; });
    const bool update = same != installed.end();
    // An equal or older version is passed over without a report. This comes before the api test,
    // so `later` names just those that would otherwise be added or updated.
    if (update && !newer(m.version, same->manifest.version)) continue;
    if (m.api >= 2) {
      out.later.push_back(m.name);
      continue;
    }
    std::optional<std::string> error;
    auto bytes = fetch(options, share, entry.url, PACKAGE_LIMIT);
    if (!bytes)
      error = bytes.error();
    else
      error = install(entry, bytes.value(), user_folder, seams);
    if (error) {
      // The reason goes to stderr alone; the result carries only the visualizer's name.
      std::fprintf(stderr, "visualizer %s: %s\n", m.id.c_str(), error->c_str());
      out.failed.push_back(m.name);
    } else {
      (update ? out.updated : out.added).push_back(m.name);
    }
  }
  return out;
}

}  // namespace visualizers
