// Market data for the ticker of add-on visualizers: three US index funds (SPY, QQQ, DIA)
// with their change against the previous close and a curve of the trading day, fetched
// from the market-data service with the user's key and cached (2 minutes while the market
// is open, 30 while it is closed).
//
// The key travels in the request's address, so requests are https only (redirects
// included), the key is percent-encoded into the query, and no problem text carries the
// address or the key.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "radio/browser_api_http.h"

namespace markets {

struct Series {
  std::string symbol;
  std::string name;
  double previous_close = 0;
  double last = 0;    // the latest price
  double change = 0;  // percent of last against previous_close
  // (minute from 09:30, percent against previous_close), ordered by minute, one per minute
  std::vector<std::pair<uint32_t, double>> points;
  bool operator==(const Series&) const = default;
};

struct Today {
  std::string date;  // the trading day, YYYY-MM-DD; empty when the service gave none
  bool open = false;
  uint64_t fetched = 0;  // Unix seconds of the data
  std::vector<Series> series;  // SPY, QQQ, DIA
  bool operator==(const Today&) const = default;
};

// Keys in the order of the fields; points as [minute, percent]; a number that is not
// finite is written as null.
void to_json(nlohmann::json& j, const Series& s);
void to_json(nlohmann::ordered_json& j, const Series& s);
void to_json(nlohmann::json& j, const Today& t);
void to_json(nlohmann::ordered_json& j, const Today& t);

struct Problem {
  enum Kind { NoKey, BadKey, Limit, Other };
  Kind kind = Other;
  std::string text;  // Other only
  // "no-key", "bad-key: Twelve Data didn't accept that key", "limit: …", "other: {}".
  std::string message() const;
  bool operator==(const Problem&) const = default;
};

template <class T>
using Outcome = std::variant<T, Problem>;

// The closes of one symbol by minute.
using Minutes = std::vector<std::pair<uint32_t, double>>;

// The symbols in order with their names.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SYMBOLS = {
    {{"SPY", "S&P 500"}, {"QQQ", "Nasdaq"}, {"DIA", "Dow"}}};

// The service's error object ("status": "error"): 401 and 403 refuse the key, 429 is the
// allowance; any other code is another failure with its message ("unknown error").
std::optional<Problem> error_of(const nlohmann::json& value);

// The rows of each symbol's "values" dated `day` between 09:30 and 16:00 as (minute,
// close), ordered by minute, the first of equal minutes kept; unusable rows dropped.
Outcome<std::array<Minutes, 3>> parse_minutes(const nlohmann::json& value, std::string_view day);

// Folds closes into the series: each minute's percent replaces or joins the points; the
// newest point then gives change and last.
void merge(Series& series, const Minutes& points);

// Unix seconds now; 0 before 1970.
uint64_t now_secs();

// How the markets reach the service and tell time. Empty members are the real ones.
struct Options {
  std::string base;  // the service's REST endpoint; empty: the build's
  radio::browser_api::http::Options http;  // https only and the 12 s time-out are always set
  std::function<std::chrono::steady_clock::time_point()> steady;  // the cache's clock
  std::function<uint64_t()> now_secs;                             // "fetched"
};

// The managed state: one cache entry behind a mutex held across the requests, so
// concurrent callers are served in turn. Blocking; any thread but the main one.
class Markets {
 public:
  explicit Markets(Options options = {});

  // Today's data for the key (trimmed; none or empty: NoKey), from the cache while it is
  // fresh, by a top-up of the newest minutes while the market is open, else in full.
  Outcome<Today> today(std::optional<std::string> key);
  // Empties the cache, then `today`.
  Outcome<Today> try_key(const std::string& key);

 private:
  Outcome<nlohmann::json> get(const std::string& endpoint, const std::string& key, std::string_view extra);
  Outcome<Today> full(const std::string& key);
  Outcome<Today> fetch_today(const std::string& key);

  struct Entry {
    std::string key;
    std::chrono::steady_clock::time_point stored;
    Today today;
  };

  Options options_;
  std::mutex mutex_;
  std::optional<Entry> cache_;  // guarded by mutex_
};

}  // namespace markets
