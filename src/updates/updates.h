// The update check: the published feed of the newest version, version comparison and
// the download addresses the program is willing to open.
//
// The feed is one JSON file on the release storage ("/korv-releases/latest.json"). The
// program installs nothing: it only offers a newer version's download address, and opens
// only addresses under the release storage's folder or the program's own web site.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "radio/browser_api_http.h"
#include "util/result.h"

namespace updates {

// The feed's key for this build's downloads: "linux-" and the processor ("linux-x86_64").
std::string platform_key();

// The feed as published. Every key is optional (absent texts are empty, absent downloads
// none); unknown keys are ignored.
struct Feed {
  std::string version;
  std::string date;
  std::string notes;
  std::string page;  // a page about the release, the fallback download address
  std::optional<std::map<std::string, std::string>> downloads;  // address per platform key
};

// Reads the feed's text. Throws std::runtime_error when it is not JSON, is not an
// object, gives a key twice or a value of the wrong type (null included).
Feed feed_from_text(std::string_view text);

// The update offered.
struct Update {
  std::string version;
  std::string current;
  std::string date;
  std::string notes;  // cut to 2,000 characters
  std::string url;    // the accepted download address
  bool operator==(const Update&) const = default;
};
// Keys "version", "current", "date", "notes", "url", in this order.
void to_json(nlohmann::json& j, const Update& u);
void to_json(nlohmann::ordered_json& j, const Update& u);

// Where the check looks and how it asks: one object, registered as managed state by the
// set-up step (tests register their own).
struct Config {
  std::string feed;                    // the feed's address
  std::vector<std::string> prefixes;   // accepted download addresses begin with one of these
  radio::browser_api::http::Options http;  // its time-out is set by the check
  std::function<int64_t()> now;        // Unix seconds; empty: the system clock
};

// The build's own: the feed and the storage folder on the release storage host, the web
// site with and without "www.".
Config default_config();

// Whether the program may open the download address: it begins with one of the prefixes,
// holds neither ".." nor "%2e" (any case), and reads as an https address with that
// prefix's host, no user name or password, the default port and a path under the
// prefix's. The serialised address to open, or none.
std::optional<std::string> accepted(const std::vector<std::string>& prefixes, std::string_view address);

// The numbers of a version: white space trimmed, leading "v"s removed, cut at the first
// "-" or "+", split at "."; an empty or malformed part (an overflowing one too) is 0.
std::vector<uint64_t> numbers(std::string_view version);
// Whether the candidate is newer than the current version (missing positions are 0).
bool newer(std::string_view candidate, std::string_view current);

// Fetches the feed and picks the update. None: the feed is not published (404), names no
// newer version, or no download address of it is accepted. Errors: "Couldn't reach the
// update server. Check your internet connection.", "The update server answered {}."
// (the status with its reason phrase), "The update information couldn't be read.", or
// the client's text when the answer broke off. Blocking; any thread.
util::Result<std::optional<Update>> check(const Config& config, std::string_view current);

}  // namespace updates
