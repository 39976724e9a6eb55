/*
 * Turns the radio directory's JSON into Station, Category and Server values and back, and judges
 * whether a name with its tags is adult. Text goes through parse_checked first, which refuses
 * repeated keys while they can still be seen, and the parsed value then goes to the same
 * one-record readers that serve values parsed elsewhere. Lists are read item by item, so one bad
 * record fails the whole list. Both JSON flavours are written by the same two templates.
 */
#include "radio/browser_api.h"

#include <array>
#include <glib.h>

#include <memory>

#include "url/url.h"
#include "util/json_strict.h"
#include "util/text.h"

namespace radio::browser_api {

using nlohmann::json;
using commands::ArgError;

namespace {

constexpr std::array<std::string_view, 15> STATION_KEYS = {
    "stationuuid", "name",    "url",         "url_resolved", "homepage", "favicon", "tags",      "country",
    "countrycode", "language", "codec",      "bitrate",      "hls",      "votes",   "clickcount"};

std::string text_field(const json& v) { return commands::read<std::string>(v); }

// Reads the known keys of one record; keys not listed are skipped.
template <class F>
void each_field(const json& object, F&& f) {
  for (auto it = object.begin(); it != object.end(); ++it) f(it.key(), it.value());
}

// Parses text while refusing a known key given twice in one record. Records sit at
// `record_depth` (0: the whole text is the record; 1: records inside a top-level array).
// `canonical` maps a key to the field it fills, or "" for keys that are skipped.
json parse_checked(std::string_view text, int record_depth, std::string_view (*canonical)(std::string_view)) {
  try {
    return util::json_strict::parse(text, [&](int depth, std::string_view key) {
      // Other depths report the empty name, so a key repeated inside a nested value does not fail
      // the record around it.
      return depth == record_depth ? canonical(key) : std::string_view();
    });
  } catch (const util::json_strict::Error& e) {
    throw ArgError(e.what());
  }
}

// Returns the table's own view rather than the argument, so the result stays valid after the
// parser's key text is gone.
std::string_view station_key(std::string_view key) {
  for (auto k : STATION_KEYS)
    if (k == key) return k;
  return {};
}
// Both spellings of the code map to one field, so a record holding `code` and `iso_3166_1`
// together is refused as a duplicate, as category_from_json also does.
std::string_view category_key(std::string_view key) {
  if (key == "name") return "name";
  if (key == "stationcount") return "stationcount";
  if (key == "code" || key == "iso_3166_1") return "code";
  return {};
}
std::string_view server_key(std::string_view key) { return key == "name" ? std::string_view("name") : std::string_view(); }

template <class T>
std::vector<T> list_from_json(const json& v, T (*one)(const json&)) {
  if (!v.is_array()) commands::type_error(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(one(item));
  return out;
}

// J settles the key order: ordered_json keeps the order of the assignments below, while plain json
// sorts its keys by name. Reordering these lines therefore changes the text from to_text.
template <class J>
J station_json(const Station& s) {
  J j = J::object();
  j["stationuuid"] = s.stationuuid;
  j["name"] = s.name;
  j["url"] = s.url;
  j["url_resolved"] = s.url_resolved;
  j["homepage"] = s.homepage;
  j["favicon"] = s.favicon;
  j["tags"] = s.tags;
  j["country"] = s.country;
  j["countrycode"] = s.countrycode;
  j["language"] = s.language;
  j["codec"] = s.codec;
  j["bitrate"] = s.bitrate;
  j["hls"] = s.hls;
  j["votes"] = s.votes;
  j["clickcount"] = s.clickcount;
  return j;
}

template <class J>
J category_json(const Category& c) {
  J j = J::object();
  j["name"] = c.name;
  j["stationcount"] = c.stationcount;
  j["code"] = c.code;
  return j;
}

}  // namespace

Station Station::manual(std::string_view address, std::string_view name) {
  Station s;
  // The id depends on the address alone, byte for byte, so the same address saved under two names
  // gets the same id.
  s.stationuuid = "manual-" + util::fnv1a64_hex(address);
  s.name = std::string(util::trim(name));
  if (s.name.empty()) {
    try {
      s.name = url::Url::parse(address).host();
    } catch (const url::ParseError&) {
    }
  }
  s.url = std::string(address);
  return s;
}

bool Station::is_manual() const { return stationuuid.empty() || stationuuid.starts_with("manual-"); }

// Absent keys keep the defaults, so `{}` reads as a Station with an empty id, which is_manual
// counts as manual. A new field needs a branch here, an entry in STATION_KEYS for the duplicate
// check and a line in station_json. `hls` is read with 255 as its bound because the cast to
// uint8_t would wrap a larger number.
Station station_from_json(const json& v) {
  commands::expect_object(v, "struct Station");
  Station s;
  each_field(v, [&](const std::string& key, const json& value) {
    if (key == "stationuuid") s.stationuuid = text_field(value);
    else if (key == "name") s.name = text_field(value);
    else if (key == "url") s.url = text_field(value);
    else if (key == "url_resolved") s.url_resolved = text_field(value);
    else if (key == "homepage") s.homepage = text_field(value);
    else if (key == "favicon") s.favicon = text_field(value);
    else if (key == "tags") s.tags = text_field(value);
    else if (key == "country") s.country = text_field(value);
    else if (key == "countrycode") s.countrycode = text_field(value);
    else if (key == "language") s.language = text_field(value);
    else if (key == "codec") s.codec = text_field(value);
    else if (key == "bitrate") s.bitrate = commands::read<uint32_t>(value);
    else if (key == "hls")
      s.hls = static_cast<uint8_t>(commands::detail::read_unsigned(value, 255, "an unsigned 8-bit integer"));
    else if (key == "votes") s.votes = commands::read<int64_t>(value);
    else if (key == "clickcount") s.clickcount = commands::read<int64_t>(value);
  });
  return s;
}

Category category_from_json(const json& v) {
  commands::expect_object(v, "struct Category");
  Category c;
  // Flags rather than tests for an empty string, because an empty value still counts as given:
  // `{"name":""}` passes, and `{"code":"","iso_3166_1":"DE"}` is a duplicate.
  bool has_name = false;
  bool has_code = false;
  each_field(v, [&](const std::string& key, const json& value) {
    if (key == "name") {
      c.name = text_field(value);
      has_name = true;
    } else if (key == "stationcount") {
      c.stationcount = commands::read<uint32_t>(value);
    } else if (key == "code" || key == "iso_3166_1") {
      // A parsed object cannot hold one key twice, so only the pair of spellings leads here.
      if (has_code) throw ArgError("duplicate field `code`");
      c.code = text_field(value);
      has_code = true;
    }
  });
  if (!has_name) throw ArgError("missing field `name`");
  return c;
}

Server server_from_json(const json& v) {
  commands::expect_object(v, "struct Server");
  auto it = v.find("name");
  if (it == v.end()) throw ArgError("missing field `name`");
  return Server{text_field(*it)};
}

Station station_from_text(std::string_view text) { return station_from_json(parse_checked(text, 0, station_key)); }

std::vector<Station> stations_from_text(std::string_view text) {
  return list_from_json<Station>(parse_checked(text, 1, station_key), station_from_json);
}

std::vector<Category> categories_from_text(std::string_view text) {
  return list_from_json<Category>(parse_checked(text, 1, category_key), category_from_json);
}

std::vector<Server> servers_from_text(std::string_view text) {
  return list_from_json<Server>(parse_checked(text, 1, server_key), server_from_json);
}

nlohmann::ordered_json to_ordered_json(const Station& station) { return station_json<nlohmann::ordered_json>(station); }
nlohmann::ordered_json to_ordered_json(const Category& category) {
  return category_json<nlohmann::ordered_json>(category);
}
std::string to_text(const Station& station) { return to_ordered_json(station).dump(); }

// Built field by field instead of by assigning the station, since that conversion would call this
// function again without end.
void to_json(json& out, const Station& station) { out = station_json<json>(station); }
void to_json(json& out, const Category& category) { out = category_json<json>(category); }
void to_json(nlohmann::ordered_json& out, const Station& station) { out = to_ordered_json(station); }
void to_json(nlohmann::ordered_json& out, const Category& category) { out = to_ordered_json(category); }

bool adult(std::string_view name, std::string_view tags) {
  static constexpr std::array<std::string_view, 8> WORDS = {"erotic", "erotica", "sex",  "sexy",
                                                            "xxx",    "18+",     "porn", "nsfw"};
  // The space keeps the last word of the name from running into the first tag.
  std::string joined;
  joined.reserve(name.size() + 1 + tags.size());
  joined.append(name).append(" ").append(tags);
  // GLib's walking functions need valid UTF-8; bad bytes become U+FFFD, which is no letter and so
  // ends a word.
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(joined.data(), joined.size()), g_free);
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(valid.get(), -1), g_free);

  // Letters and numbers of every kind (decimal, letter-like such as Roman numerals, other).
  auto is_letter_or_digit = [](gunichar c) {
    if (g_unichar_isalpha(c)) return true;
    auto type = g_unichar_type(c);
    return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER;
  };
  auto is_adult_word = [](std::string_view word) {
    for (auto w : WORDS)
      if (w == word) return true;
    return false;
  };
  // `start` marks the first byte of the word being read and is null between words. For "Radio 18+"
  // without tags the words are "radio" and "18+", and the second one matches because "+" belongs
  // to a word.
  const gchar* p = lower.get();
  const gchar* start = nullptr;
  for (;;) {
    // The terminator reads as 0 and lies outside every word, so a word at the very end is still
    // tested before the loop returns.
    gunichar c = *p ? g_utf8_get_char(p) : 0;
    bool in_word = c != 0 && (c == '+' || is_letter_or_digit(c));
    if (in_word && !start) start = p;
    if (!in_word && start) {
      if (is_adult_word(std::string_view(start, p - start))) return true;
      start = nullptr;
    }
    if (!c) return false;
    p = g_utf8_next_char(p);
  }
}

}  // namespace radio::browser_api
