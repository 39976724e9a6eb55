/*
 * Turns package folders on disk into a checked, sorted listing and resolves request paths against
 * it. `list` walks both folders and passes each package through `read_manifest`, which parses the
 * JSON text, fills a `Manifest` key by key and checks the id and entry. `file` takes such a
 * listing and a request, finds the package by id and lets `safe_relative` clean the rest of the
 * path. Parsing problems travel as `FormatError` up to `read_manifest`, which turns them into an
 * empty result, so one broken package does not stop the listing. There is no shared state.
 */
#include "visualizers/visualizers.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "util/fs.h"
#include "util/json_strict.h"
#include "util/path.h"
#include "util/text.h"

namespace visualizers {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t MANIFEST_MAX_BYTES = 1024 * 1024;

std::string read_string(const json& v, std::string_view key) {
  if (!v.is_string()) throw FormatError(std::string(key) + ": expected a string");
  return v.get<std::string>();
}

bool read_bool(const json& v, std::string_view key) {
  if (!v.is_boolean()) throw FormatError(std::string(key) + ": expected true or false");
  return v.get<bool>();
}

// The range is tested on the 64-bit value before narrowing, so 4294967296 is refused instead of
// wrapping to 0. Negative numbers and fractions such as 1.0 are not of the unsigned kind and are
// refused too.
uint32_t read_u32(const json& v, std::string_view key) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX)
    throw FormatError(std::string(key) + ": expected an integer from 0 to 4294967295");
  return static_cast<uint32_t>(v.get<uint64_t>());
}

// The case numbers are positions in MANIFEST_KEYS, so a key added or moved there needs the same
// change here. Both the object and the array form come through this switch.
void set_field(Manifest& m, size_t field, const json& v) {
  const std::string_view key = MANIFEST_KEYS[field];
  switch (field) {
    case 0: m.id = read_string(v, key); break;
    case 1: m.name = read_string(v, key); break;
    case 2: m.version = read_string(v, key); break;
    case 3: m.author = read_string(v, key); break;
    case 4: m.description = read_string(v, key); break;
    case 5: m.entry = read_string(v, key); break;
    case 6: m.api = read_u32(v, key); break;
    case 7: m.publish = read_bool(v, key); break;
    case 8: m.markets = read_bool(v, key); break;
  }
}

// Works as a prefix length: fields below this index must be present, the others keep the defaults
// of `Manifest`. Required keys therefore have to stay at the front of MANIFEST_KEYS.
constexpr size_t REQUIRED = 3;  // id, name, version

// GLib returns a newly allocated string, which is copied and then freed here. The result serves
// only as a sort key.
std::string lower_unicode(const std::string& text) {
  gchar* lower = g_utf8_strdown(text.c_str(), gssize(text.size()));
  std::string out = lower ? lower : text;
  g_free(lower);
  return out;
}

// Gives at least one number, even for empty text: "" becomes {0}, "1..3" becomes {1, 0, 3} and
// "2.x" becomes {2, 0}.
std::vector<uint64_t> version_numbers(std::string_view v) {
  std::vector<uint64_t> out;
  size_t start = 0;
  for (;;) {
    size_t end = v.find_first_of(".-", start);
    std::string_view piece = v.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // `from_chars` does not accept a plus sign, so one is taken off first; a second one makes the
    // piece 0.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    uint64_t n = 0;
    if (!piece.empty()) {
      auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
      // A piece counts only when all of it was read: "2b" parses as 2 but stops before the end, so
      // it becomes 0, as does a number too large for 64 bits.
      if (ec != std::errc() || ptr != piece.data() + piece.size()) n = 0;
    }
    out.push_back(n);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

template <class J>
void installed_json(J& j, const Installed& v) {
  const Manifest& m = v.manifest;
  j = J::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["version"] = m.version;
  j["author"] = m.author;
  j["description"] = m.description;
  j["entry"] = m.entry;
  j["api"] = m.api;
  if (!m.publish) j["publish"] = false;
  if (m.markets) j["markets"] = true;
  j["builtin"] = v.builtin;
}

// The package folders of one folder, by name so that the listing does not depend on the
// order the system reads them in.
std::vector<fs::path> package_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  if (folder.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  while (it != end) {
    const fs::path path = it->path();
    if (util::is_existing_dir(path.native())) out.push_back(path);
    // The error-code form does not throw; if reading breaks off, the folders found so far are
    // still sorted and returned.
    it.increment(ec);
    if (ec) break;
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Manifest manifest_from_json(const json& value) {
  Manifest m;
  if (value.is_object()) {
    // Walks the known keys rather than the object's own, which is why unknown keys pass unnoticed
    // and the first missing required key in MANIFEST_KEYS order is the one reported.
    for (size_t field = 0; field < std::size(MANIFEST_KEYS); ++field) {
      auto it = value.find(std::string(MANIFEST_KEYS[field]));
      if (it == value.end()) {
        if (field < REQUIRED) throw FormatError("missing field `" + std::string(MANIFEST_KEYS[field]) + "`");
        continue;
      }
      set_field(m, field, *it);
    }
    return m;
  }
  if (value.is_array()) {
    if (value.size() < REQUIRED) throw FormatError("the array holds " + std::to_string(value.size()) + " values, expected at least 3");
    if (value.size() > std::size(MANIFEST_KEYS))
      throw FormatError("the array holds " + std::to_string(value.size()) + " values, expected at most 9");
    for (size_t field = 0; field < value.size(); ++field) set_field(m, field, value[field]);
    return m;
  }
  throw FormatError("expected an object");
}

Manifest manifest_from_text(std::string_view text) {
  json value;
  try {
    // Only top-level keys listed in MANIFEST_KEYS are named to the reader; nested and unknown ones
    // give an empty view. The reader's own error type is converted below, so callers have just
    // `FormatError` to catch.
    value = util::json_strict::parse(text, [](int depth, std::string_view key) -> std::string_view {
      if (depth != 0) return {};
      for (std::string_view k : MANIFEST_KEYS)
        if (k == key) return k;
      return {};
    });
  } catch (const util::json_strict::Error& e) {
    throw FormatError(e.what());
  }
  return manifest_from_json(value);
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; });
}

void to_json(nlohmann::ordered_json& j, const Installed& v) { installed_json(j, v); }
void to_json(nlohmann::json& j, const Installed& v) { installed_json(j, v); }

std::optional<Manifest> read_manifest(const fs::path& folder) {
  auto text = util::read_regular_file((folder / "manifest.json").native(), MANIFEST_MAX_BYTES);
  if (!text) return std::nullopt;
  Manifest m;
  try {
    m = manifest_from_text(text.value());
  } catch (const FormatError&) {
    return std::nullopt;
  }
  // The id must equal the folder name, so two packages in the same parent folder cannot both be
  // valid with one id.
  const std::string name = folder.filename().native();
  if (!util::is_utf8(name) || !valid_id(m.id) || m.id != name) return std::nullopt;
  if (!safe_relative(m.entry)) return std::nullopt;
  return m;
}

// For example, "./js//app.js" becomes "js/app.js", while "../app.js", "/app.js" and "app.exe" give
// nothing. The cleaned path is built from name components alone, so joining it to a folder cannot
// climb out through "..".
std::optional<std::string> safe_relative(std::string_view path) {
  // System calls end a path at the first NUL, so the extension tested below might otherwise not
  // belong to the file that is opened.
  if (util::has_nul(path)) return std::nullopt;
  std::string out;
  std::string_view last;
  bool first = true;
  for (const auto& c : util::paths::components(path)) {
    const bool leading = first;
    first = false;
    if (c.kind == util::paths::Kind::Current && leading) continue;
    if (c.kind != util::paths::Kind::Name) return std::nullopt;
    if (!out.empty()) out += '/';
    out += c.name;
    last = c.name;
  }
  // Reached with nothing collected for an empty path or a lone ".".
  if (out.empty()) return std::nullopt;
  auto ext = util::paths::extension(last);
  if (!ext) return std::nullopt;
  static constexpr std::string_view ALLOWED[] = {"js",   "mjs",   "md",  "html", "css", "json", "wasm", "woff2",
                                                 "png",  "jpg",   "jpeg", "webp", "gif", "svg",  "glsl", "txt"};
  const std::string lower = util::ascii_lower(*ext);
  if (std::find(std::begin(ALLOWED), std::end(ALLOWED), lower) == std::end(ALLOWED)) return std::nullopt;
  return out;
}

// Vectors compare number by number, so "1.10" is newer than "1.9", and "1.2.0" is newer than
// "1.2".
bool newer(std::string_view a, std::string_view b) { return version_numbers(a) > version_numbers(b); }

std::vector<Installed> list(const fs::path& builtin_folder, const fs::path& user_folder) {
  std::vector<Installed> out;
  for (const auto& [folder, builtin] : {std::pair{&builtin_folder, true}, std::pair{&user_folder, false}}) {
    for (const fs::path& package : package_folders(*folder)) {
      auto manifest = read_manifest(package);
      if (!manifest) continue;
      auto same = std::find_if(out.begin(), out.end(), [&](const Installed& v) { return v.manifest.id == manifest->id; });
      if (same != out.end()) {
        // Equal versions keep the earlier package, so a built-in 1.2 stays against a user 1.2,
        // while a user 1.3 takes its slot together with its own folder and `builtin` flag.
        if (newer(manifest->version, same->manifest.version)) *same = Installed{std::move(*manifest), builtin, package};
        continue;
      }
      out.push_back(Installed{std::move(*manifest), builtin, package});
    }
  }
  std::vector<std::pair<std::string, Installed>> keyed;
  keyed.reserve(out.size());
  // Lower-cased names are computed once per entry instead of in every comparison. Reading the name
  // beside `std::move(v)` is fine, because the actual move happens inside `emplace_back`, after
  // both arguments are evaluated.
  for (auto& v : out) keyed.emplace_back(lower_unicode(v.manifest.name), std::move(v));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  out.clear();
  for (auto& [key, v] : keyed) out.push_back(std::move(v));
  return out;
}

// "/bars/js/app.js" splits into the id "bars" and the path "js/app.js". A request without a slash
// after the id, such as "/bars", finds nothing, and "/bars/" fails in `safe_relative` because its
// path is empty.
std::optional<Found> file(const std::vector<Installed>& installed, std::string_view request) {
  while (!request.empty() && request.front() == '/') request.remove_prefix(1);
  const size_t slash = request.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view id = request.substr(0, slash);
  auto it = std::find_if(installed.begin(), installed.end(), [&](const Installed& v) { return v.manifest.id == id; });
  if (it == installed.end()) return std::nullopt;
  auto clean = safe_relative(request.substr(slash + 1));
  if (!clean) return std::nullopt;
  fs::path path = it->folder / *clean;
  if (!util::is_existing_file(path.native())) return std::nullopt;
  return Found{std::move(path), it->folder, mime(*clean)};
}

// An extension added to the list in `safe_relative` needs a line here as well, unless plain text
// suits it, as it now does for "md", "glsl" and "txt".
std::string mime(std::string_view path) {
  auto ext = util::paths::extension(path);
  const std::string e = ext ? util::ascii_lower(*ext) : std::string();
  if (e == "js" || e == "mjs") return "text/javascript; charset=utf-8";
  if (e == "css") return "text/css; charset=utf-8";
  if (e == "html") return "text/html; charset=utf-8";
  if (e == "json") return "application/json";
  if (e == "wasm") return "application/wasm";
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "svg") return "image/svg+xml";
  if (e == "woff2") return "font/woff2";
  return "text/plain; charset=utf-8";
}

// The same name is the default of `Manifest::entry`, so the two have to change together.
std::string_view index() { return "index.html"; }

}  // namespace visualizers
