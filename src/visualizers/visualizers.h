// Add-on visualizer packages: reading and checking their manifests, listing the installed
// ones of the built-in and the user folder (one per id, the newest version winning) and
// resolving the "vis" scheme's paths to files with their MIME types.
//
// A package is a folder named by its id holding "manifest.json" and the files its entry
// page loads. Nothing is cached: every call reads the folders again, so a package
// installed by the catalog refresh is seen by the next call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace visualizers {

// A manifest (or catalog entry) that does not read: what() says where and why.
struct FormatError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Manifest {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string entry = "index.html";
  uint32_t api = 1;
  bool publish = true;
  bool markets = false;
  bool operator==(const Manifest&) const = default;
};

// The keys of a manifest, in the order its array form gives them.
inline constexpr std::string_view MANIFEST_KEYS[] = {"id",    "name", "version", "author", "description",
                                                     "entry", "api",  "publish", "markets"};

// A manifest from a parsed value: an object (unknown keys ignored) or an array of the
// values in MANIFEST_KEYS order (the first three required). Types are strict: a string
// is a string (null is not), api an integer 0..2^32-1, publish and markets booleans.
// Throws FormatError.
Manifest manifest_from_json(const nlohmann::json& value);
// The same from text, refusing a key given twice. Throws FormatError.
Manifest manifest_from_text(std::string_view text);

// 1 to 64 bytes of "0"-"9", "a"-"z" and "-".
bool valid_id(std::string_view id);

struct Installed {
  Manifest manifest;
  bool builtin = false;
  std::filesystem::path folder;  // never sent to the front end
};
// One flat object: id, name, version, author, description, entry, api, then publish
// only when false, markets only when true, then builtin.
void to_json(nlohmann::ordered_json& j, const Installed& v);
void to_json(nlohmann::json& j, const Installed& v);

// The package folder's manifest when the package is valid: "manifest.json" reads (a
// regular file of at most 1 MiB), the folder's name is UTF-8 and equals the manifest's
// valid id, and the entry passes `safe_relative` (the entry is kept as written).
std::optional<Manifest> read_manifest(const std::filesystem::path& folder);

// A relative path cleaned into "name/name/...": a leading "." is skipped, repeated
// separators and inner "." vanish; a root, "..", a NUL, an empty result or a last name
// whose extension is not one an add-on needs refuses it.
std::optional<std::string> safe_relative(std::string_view path);

// Whether version a is newer than b: both split at "." and "-" into unsigned decimal
// numbers (a leading "+" allowed; anything else, empty or too large is 0), compared
// element by element, a longer list beating its own prefix.
bool newer(std::string_view a, std::string_view b);

// The installed visualizers: the built-in folder's packages, then the user folder's; a
// later package of an id replaces an earlier one only when its version is newer. Sorted
// by the names lower-cased (stable). Unreadable folders and invalid packages are skipped.
std::vector<Installed> list(const std::filesystem::path& builtin_folder, const std::filesystem::path& user_folder);

struct Found {
  std::filesystem::path path;    // the file (inside `folder`, before links are resolved)
  std::filesystem::path folder;  // its package folder
  std::string mime;
};
// A request path "/{id}/{path inside the package}" resolved to an existing regular file
// of a listed visualizer, or none.
std::optional<Found> file(const std::vector<Installed>& installed, std::string_view request);

// The MIME type by the extension of the path's last name (ASCII case ignored);
// "text/plain; charset=utf-8" for anything not known.
std::string mime(std::string_view path);

// The default entry page.
std::string_view index();

}  // namespace visualizers
