/*
 * Fetches a feed that describes the newest release and decides whether to offer it. `check` drives
 * the rest: it downloads the text, has `feed_from_text` turn it into a `Feed`, compares versions
 * with `newer`, and passes the platform's download address, then the release page, through
 * `accepted`. Reading errors travel as exceptions up to `check`, which turns them into error
 * texts. Nothing is kept between calls.
 */
#include "updates/updates.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "lib/hosts.h"
#include "url/url.h"
#include "util/json_strict.h"
#include "util/text.h"

namespace updates {

using nlohmann::json;
namespace http = radio::browser_api::http;

namespace {

constexpr std::string_view FEED_KEYS[] = {"version", "date", "notes", "page", "downloads"};
constexpr size_t NOTES_LIMIT = 2000;  // characters

// An absent key gives an empty text, while a present key with another type, null included, throws
// and so rejects the whole feed.
std::string text_of(const json& feed, const char* key) {
  auto it = feed.find(key);
  if (it == feed.end()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// The first `limit` code points of valid UTF-8.
std::string cut_characters(const std::string& text, size_t limit) {
  // Counts code points but cuts at a byte position, so a character of several bytes is never
  // split.
  size_t pos = 0;
  for (size_t n = 0; n < limit && pos < text.size(); ++n) util::next_code_point(text, pos);
  return text.substr(0, pos);
}

template <class J>
void update_json(J& j, const Update& u) {
  j = J::object();
  j["version"] = u.version;
  j["current"] = u.current;
  j["date"] = u.date;
  j["notes"] = u.notes;
  j["url"] = u.url;
}

}  // namespace

// Fixed when the program is compiled: a 32-bit x86 build asks for "linux-i686" even on a 64-bit
// machine.
std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "linux-ppc64le";
#else
  return "linux-unknown";
#endif
}

Feed feed_from_text(std::string_view text) {
  // The callback answers the top-level keys listed in `FEED_KEYS` and every key one level down
  // with their own name, and the others with an empty one.
  json value = util::json_strict::parse(text, [](int depth, std::string_view key) -> std::string_view {
    if (depth == 0) {
      for (auto k : FEED_KEYS)
        if (k == key) return k;
      return {};
    }
    return depth == 1 ? key : std::string_view();  // platform keys of "downloads"
  });
  if (!value.is_object()) throw std::runtime_error("the feed is not an object");
  Feed feed;
  feed.version = text_of(value, "version");
  feed.date = text_of(value, "date");
  feed.notes = text_of(value, "notes");
  feed.page = text_of(value, "page");
  if (auto it = value.find("downloads"); it != value.end()) {
    if (!it->is_object()) throw std::runtime_error("\"downloads\" is not an object");
    std::map<std::string, std::string> downloads;
    for (auto d = it->begin(); d != it->end(); ++d) {
      if (!d->is_string()) throw std::runtime_error("a download address is not a text");
      downloads[d.key()] = d->get<std::string>();
    }
    feed.downloads = std::move(downloads);
  }
  return feed;
}

void to_json(json& j, const Update& u) { update_json(j, u); }
void to_json(nlohmann::ordered_json& j, const Update& u) { update_json(j, u); }

Config default_config() {
  const std::string storage = "https://" + std::string(korv_lib::hosts::RELEASE_STORAGE_HOST) + "/korv-releases/";
  const std::string site(korv_lib::hosts::SITE_DOMAIN);
  Config c;
  c.feed = storage + "latest.json";
  // Each prefix ends in "/", so the text comparison in `accepted` cannot match a longer host name
  // that merely begins the same way.
  c.prefixes = {storage, "https://" + site + "/", "https://www." + site + "/"};
  return c;
}

std::optional<std::string> accepted(const std::vector<std::string>& prefixes, std::string_view address) {
  // Parsing resolves dot segments: an address that begins with ".../korv-releases/" and goes on
  // with "../x" would end up outside that folder. Such text is refused beforehand, even where the
  // dots are only part of a file name.
  if (address.find("..") != std::string_view::npos) return std::nullopt;
  if (util::ascii_lower(address).find("%2e") != std::string::npos) return std::nullopt;
  for (const auto& prefix : prefixes) {
    // The text test comes first; the parsed parts are then compared as well, because the parsed
    // form is what gets opened. A prefix that fails any test only moves the loop on to the next
    // one.
    if (!address.starts_with(prefix)) continue;
    try {
      url::Url base = url::Url::parse(prefix);
      url::Url parsed = url::Url::parse(address);
      if (parsed.scheme() != "https" || parsed.host() != base.host() || !parsed.username().empty() ||
          !parsed.password().empty() || parsed.port())
        continue;
      if (!parsed.pathname().starts_with(base.pathname())) continue;
      return parsed.href();
    } catch (const url::ParseError&) {
      continue;
    }
  }
  return std::nullopt;
}

// "v1.2.0-beta" gives 1, 2, 0. The result has at least one element, since an empty text still
// yields one empty part, counted as 0.
std::vector<uint64_t> numbers(std::string_view version) {
  version = util::trim(version);
  while (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<uint64_t> out;
  size_t start = 0;
  for (;;) {
    size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t n = 0;
    auto [end, err] = std::from_chars(part.data(), part.data() + part.size(), n, 10);
    // `from_chars` stops at the first non-digit and keeps what it has read, so "3x" would count as
    // 3 without this reset.
    if (err != std::errc() || end != part.data() + part.size()) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Compares position by position as numbers: "1.10" is newer than "1.9.3" because 10 > 9. "1.2" and
// "1.2.0" are equal, and so are "1.2.0-beta" and "1.2.0", as the suffix is cut off.
bool newer(std::string_view candidate, std::string_view current) {
  auto a = numbers(candidate);
  auto b = numbers(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

util::Result<std::optional<Update>> check(const Config& config, std::string_view current) {
  http::Options options = config.http;
  options.timeout = std::chrono::seconds(15);
  http::Fetched fetched = http::fetch(config.feed, {}, options);
  if (auto* failure = std::get_if<http::Failure>(&fetched)) {
    if (failure->before_status) return util::Err{"Couldn't reach the update server. Check your internet connection."};
    return util::Err{failure->text};
  }
  const auto& response = std::get<http::Response>(fetched);
  // Must stand before the general status test, which would report the 404 as an error.
  if (response.status == 404) return std::optional<Update>();
  if (response.status < 200 || response.status > 299)
    return util::Err{"The update server answered " + response.status_text() + "."};

  Feed feed;
  try {
    feed = feed_from_text(response.body);
  } catch (const std::exception&) {
    return util::Err{"The update information couldn't be read."};
  }
  // A feed without a version offers nothing, whatever else it holds.
  if (feed.version.empty() || !newer(feed.version, current)) return std::optional<Update>();

  std::optional<std::string> url;
  if (feed.downloads) {
    auto it = feed.downloads->find(platform_key());
    if (it != feed.downloads->end()) url = accepted(config.prefixes, it->second);
  }
  // The page stands in both when the feed has no entry for this platform and when that entry was
  // refused.
  if (!url) url = accepted(config.prefixes, feed.page);
  if (!url) return std::optional<Update>();
  return std::optional<Update>(
      Update{feed.version, std::string(current), feed.date, cut_characters(feed.notes, NOTES_LIMIT), *url});
}

}  // namespace updates
