// The visualizer catalog: a JSON file listing every published package with its download
// address and SHA-256. A refresh fetches it, downloads the packages that are new or newer
// than the installed ones, checks and unpacks each into a staging folder of the user
// folder and swaps it into place.
//
// Packages are code run in the visualizer window. They are vouched for only by the
// catalog's checksum, which came over the same HTTPS connection, so they are acceptable
// only because the window runs them in a confined frame with no network access.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "radio/browser_api_http.h"
#include "util/result.h"
#include "visualizers/visualizers.h"

namespace visualizers {

namespace http = radio::browser_api::http;

inline constexpr size_t CATALOG_LIMIT = 1'048'576;
inline constexpr size_t PACKAGE_LIMIT = 26'214'400;
inline constexpr size_t MAX_ENTRIES = 300;
inline constexpr uint64_t UNPACKED_LIMIT = 52'428'800;

// One catalog entry: a manifest's keys plus where the archive is and its checksum.
struct Published {
  Manifest manifest;
  std::string url;
  std::string sha256;  // hexadecimal, any case, surrounding white space ignored
  uint64_t size = 0;   // carried, not used
};

struct Catalog {
  std::vector<Published> visualizers;
};

// The catalog's text: an object with the array "visualizers" (unknown keys ignored); one
// entry that does not read damages the whole catalog. Keys given twice are refused.
// Throws FormatError (what(): the reader's text).
Catalog catalog_from_text(std::string_view text);

// What a refresh did, by the entries' names.
struct Refreshed {
  std::vector<std::string> added;    // installed now, not before
  std::vector<std::string> updated;  // installed now in a newer version
  std::vector<std::string> later;    // needs a newer frame protocol
  std::vector<std::string> failed;   // download or install failed
  bool operator==(const Refreshed&) const = default;
};
// Keys added, updated, later, failed, in this order.
void to_json(nlohmann::ordered_json& j, const Refreshed& r);
void to_json(nlohmann::json& j, const Refreshed& r);

// One GET with the options (their body limit and size rule are set here): the body when
// it holds at most `limit` bytes, else "too large"; the client's text when no answer
// came or the body broke off; a status of 400 or more as the client's text for it
// ("The requested URL returned error: 404"), any other non-2xx answer as
// "the server answered {status}".
util::Result<std::string> fetch(const http::Options& options, http::Share& share, const std::string& address,
                                size_t limit);

// Test seams of an install.
struct InstallSeams {
  // rename(2); the swap's renames go through it.
  std::function<int(const char* from, const char* to)> rename;
};

// Checks and unpacks the downloaded archive into "{user}/.{id}.new" and swaps it in as
// "{user}/{id}" (the previous version kept as ".{id}.old" during the swap). Nothing, or
// the error text. A failure leaves the previous version in place and no staging folder.
// Not for two installs of one id at once (`refresh` runs one at a time).
std::optional<std::string> install(const Published& entry, std::string_view bytes,
                                   const std::filesystem::path& user_folder, const InstallSeams& seams = {});

// Fetches the catalog at `address` and installs what is new or newer than the listed
// visualizers of both folders, one package after another. `options` supplies the test
// hooks (connect_to, ca_file); the time-out (60 s a request), https only and the body
// limits are the refresh's own. Refreshes run one at a time in the process. Blocking.
util::Result<Refreshed> refresh(const std::string& address, const std::filesystem::path& builtin_folder,
                                const std::filesystem::path& user_folder, const http::Options& options = {},
                                const InstallSeams& seams = {});

// Where the refresh command looks: managed state "visualizers" (tests register their own).
struct Source {
  std::string catalog;  // the catalog's address
  http::Options http;
};

}  // namespace visualizers
