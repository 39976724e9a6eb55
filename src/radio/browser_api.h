// The radio directory's records: stations, categories (genres, countries, languages) and
// the directory's own servers, with their JSON forms, and the adult-content filter.
//
// Every reader and writer of these records in the program goes through here. Readers are
// strict: a key given twice ("duplicate field `name`"), null or a value of the wrong type
// fails the whole record; keys we do not know are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/args.h"

namespace radio::browser_api {

// A station as the directory describes it; a plain value.
struct Station {
  std::string stationuuid;   // directory id (36 characters), "manual-…" or empty
  std::string name;          // display name, maybe with spaces around it
  std::string url;           // stream address as listed
  std::string url_resolved;  // the address played when not empty
  std::string homepage;
  std::string favicon;  // logo address
  std::string tags;     // comma-separated genre words
  std::string country;
  std::string countrycode;
  std::string language;
  std::string codec;
  uint32_t bitrate = 0;  // kbit/s
  uint8_t hls = 0;
  int64_t votes = 0;
  int64_t clickcount = 0;

  // The record of an address typed by the user: id "manual-" + FNV-1a hex of the address,
  // the trimmed name or else the address's host, the address as `url`, all else empty.
  static Station manual(std::string_view address, std::string_view name);
  // Not from the directory: the id is empty or begins with "manual-".
  bool is_manual() const;

  bool operator==(const Station&) const = default;
};

// One entry of the directory's lists of countries, languages or tags.
struct Category {
  std::string name;
  uint32_t stationcount = 0;
  std::string code;  // two-letter country code (countries only)

  bool operator==(const Category&) const = default;
};

// One of the directory's servers (only read).
struct Server {
  std::string name;  // host name
};

// Readers of parsed JSON values. Throw commands::ArgError with the reader's message.
Station station_from_json(const nlohmann::json& value);
Category category_from_json(const nlohmann::json& value);
Server server_from_json(const nlohmann::json& value);

// Readers of JSON text (a whole answer): these also see keys given twice, which a parsed
// value has already lost. Throw commands::ArgError with the parser's or reader's message.
Station station_from_text(std::string_view text);
std::vector<Station> stations_from_text(std::string_view text);
std::vector<Category> categories_from_text(std::string_view text);
std::vector<Server> servers_from_text(std::string_view text);

// Writers: all keys in the record's order.
nlohmann::ordered_json to_ordered_json(const Station& station);
nlohmann::ordered_json to_ordered_json(const Category& category);
// Compact JSON text (command results, the database copy).
std::string to_text(const Station& station);

// For nlohmann conversions (command answers, settings values).
void to_json(nlohmann::json& out, const Station& station);
void to_json(nlohmann::json& out, const Category& category);
void to_json(nlohmann::ordered_json& out, const Station& station);
void to_json(nlohmann::ordered_json& out, const Category& category);

// Whether a name with its tags marks adult content: one of the words "erotic", "erotica",
// "sex", "sexy", "xxx", "18+", "porn", "nsfw", after Unicode lower-casing, where words are
// runs of Unicode letters, digits and "+".
bool adult(std::string_view name, std::string_view tags);

}  // namespace radio::browser_api

// Stations as command arguments.
template <>
struct commands::FromJson<radio::browser_api::Station> {
  static radio::browser_api::Station read(const nlohmann::json& v) { return radio::browser_api::station_from_json(v); }
};
