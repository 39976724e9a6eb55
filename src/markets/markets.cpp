/*
 * Keeps one cached day of index fund prices and decides, call by call, whether to serve it, extend
 * it or fetch it again. A full fetch joins two answers: the quotes give the previous closes, the
 * date and the open flag, and the minute series, filtered by that date, gives the curve. A top-up
 * merges a few recent minutes into a copy of the cached day. The private methods run with the
 * mutex already taken by today, and failures come back as Problem values.
 */
#include "markets/markets.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "lib/hosts.h"
#include "url/url.h"
#include "util/json.h"
#include "util/text.h"

namespace markets {

using nlohmann::json;
namespace http = radio::browser_api::http;

namespace {

// The cached day's own open flag picks the limit, and the age must stay below it: an open day 119
// s old is served again, at 120 s it is topped up.
constexpr auto FRESH_OPEN = std::chrono::seconds(120);
constexpr auto FRESH_CLOSED = std::chrono::seconds(1800);
constexpr int64_t LAST_MINUTE = 390;  // 16:00
constexpr uint32_t CLOSING = 389;     // a top-up that reached 15:59 marks the market closed

Problem other(std::string text) { return {Problem::Other, std::move(text)}; }

void erase_all(std::string& text, std::string_view part) {
  // find matches an empty part at once and erasing it changes nothing, so the loop would not end.
  if (part.empty()) return;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// The text without the request's address and without the key in either form.
std::string scrub(std::string text, std::string_view address, std::string_view key) {
  // The whole address goes first because it contains the encoded key: with the key cut out
  // beforehand it would no longer match, and the rest of it would stay in the text.
  erase_all(text, address);
  erase_all(text, url::encode_component(key));
  erase_all(text, key);
  return text;
}

// A number, or a text holding a decimal number; finite only.
std::optional<double> number_of(const json& v) {
  double value = 0;
  if (v.is_number()) {
    value = v.get<double>();
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // from_chars also reads the words inf and nan, which are dropped here.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// from_chars accepts a minus but no plus, so one leading plus is dropped first. Stray characters
// or a value beyond int64_t give nothing; "09" gives 9.
std::optional<int64_t> signed_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The symbol's member of an answer, or the whole answer when there is none.
const json& member(const json& value, std::string_view symbol) {
  // The result is a reference into value, so value must outlive it.
  if (value.is_object()) {
    auto it = value.find(symbol);
    if (it != value.end()) return *it;
  }
  return value;
}

// The first `n` code points.
std::string first_characters(const std::string& text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) util::next_code_point(text, pos);
  return text.substr(0, pos);
}

template <class J>
J number_json(double v) {
  return std::isfinite(v) ? J(v) : J(nullptr);
}

// One template serves both JSON types. ordered_json keeps the order of insertion, so the order of
// these assignments is the order of the keys written.
template <class J>
void series_json(J& j, const Series& s) {
  j = J::object();
  j["symbol"] = s.symbol;
  j["name"] = s.name;
  j["previous_close"] = number_json<J>(s.previous_close);
  j["last"] = number_json<J>(s.last);
  j["change"] = number_json<J>(s.change);
  J points = J::array();
  for (const auto& [minute, percent] : s.points) points.push_back(J::array({J(minute), number_json<J>(percent)}));
  j["points"] = std::move(points);
}

template <class J>
void today_json(J& j, const Today& t) {
  j = J::object();
  j["date"] = t.date;
  j["open"] = t.open;
  j["fetched"] = t.fetched;
  J series = J::array();
  for (const auto& s : t.series) series.push_back(J(s));
  j["series"] = std::move(series);
}

}  // namespace

// The JSON library finds these by argument-dependent lookup, and json and ordered_json are
// distinct types, so each needs its own overload.
void to_json(json& j, const Series& s) { series_json(j, s); }
void to_json(nlohmann::ordered_json& j, const Series& s) { series_json(j, s); }
void to_json(json& j, const Today& t) { today_json(j, t); }
void to_json(nlohmann::ordered_json& j, const Today& t) { today_json(j, t); }

std::string Problem::message() const {
  switch (kind) {
    case NoKey: return "no-key";
    case BadKey: return "bad-key: Twelve Data didn't accept that key";
    case Limit: return "limit: the free Twelve Data allowance is used up for now; it refills soon";
    case Other: break;
  }
  return "other: " + text;
}

std::optional<Problem> error_of(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto status = value.find("status");
  if (status == value.end() || !status->is_string() || status->get_ref<const std::string&>() != "error")
    return std::nullopt;
  auto message = value.find("message");
  std::string text = message != value.end() && message->is_string() ? message->get<std::string>() : "unknown error";
  auto code = value.find("code");
  // An unsigned code above INT64_MAX would change its value in the conversion, so it is treated
  // like a missing code and ends as Other.
  if (code != value.end() && code->is_number_integer() &&
      !(code->is_number_unsigned() && code->get<uint64_t>() > uint64_t(INT64_MAX))) {
    int64_t c = code->get<int64_t>();
    if (c == 401 || c == 403) return Problem{Problem::BadKey, {}};
    if (c == 429) return Problem{Problem::Limit, {}};
  }
  return other(std::move(text));
}

Outcome<std::array<Minutes, 3>> parse_minutes(const json& value, std::string_view day) {
  if (auto p = error_of(value)) return *p;
  std::array<Minutes, 3> out;
  for (size_t i = 0; i < SYMBOLS.size(); ++i) {
    const json& object = member(value, SYMBOLS[i].first);
    // A symbol can carry its own error object inside an otherwise good answer; one such error
    // fails the whole call.
    if (auto p = error_of(object)) return *p;
    Minutes points;
    auto values = object.is_object() ? object.find("values") : object.end();
    if (object.is_object() && values != object.end() && values->is_array()) {
      for (const auto& row : *values) {
        if (!row.is_object()) continue;
        auto dt = row.find("datetime");
        if (dt == row.end() || !dt->is_string()) continue;
        std::string_view text = dt->get_ref<const std::string&>();
        size_t space = text.find(' ');
        if (space == std::string_view::npos || text.substr(0, space) != day) continue;
        std::string_view time = text.substr(space + 1);
        size_t colon = time.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view rest = time.substr(colon + 1);
        auto hour = signed_number(time.substr(0, colon));
        auto minute = signed_number(rest.substr(0, rest.find(':')));
        // Bounding both numbers first keeps the multiplication below from overflowing.
        if (!hour || !minute || std::abs(*hour) > 1'000'000 || std::abs(*minute) > 1'000'000) continue;
        // 570 is 09:30 in minutes of the day, so 10:15 gives 10 * 60 + 15 - 570 = 45. Both ends of
        // the session count: 09:30 is 0 and 16:00 is 390.
        int64_t m = *hour * 60 + *minute - 570;
        if (m < 0 || m > LAST_MINUTE) continue;
        auto close = row.find("close");
        if (close == row.end()) continue;
        auto price = number_of(*close);
        if (!price) continue;
        points.emplace_back(static_cast<uint32_t>(m), *price);
      }
    }
    // The sort must be stable: unique keeps the first of equal minutes, which is then the one that
    // came first in the answer.
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    points.erase(std::unique(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                 points.end());
    out[i] = std::move(points);
  }
  return out;
}

void merge(Series& series, const Minutes& points) {
  for (const auto& [minute, close] : points) {
    // With a previous close of 500, a close of 505 becomes 1 percent. The points store only the
    // percentage, so the price is worked back from it below.
    double percent = (close / series.previous_close - 1) * 100;
    // Inserting at the lower bound keeps the points ordered with one entry per minute, whatever
    // the order of the incoming closes.
    auto at = std::lower_bound(series.points.begin(), series.points.end(), minute,
                               [](const auto& p, uint32_t m) { return p.first < m; });
    if (at != series.points.end() && at->first == minute)
      at->second = percent;
    else
      series.points.insert(at, {minute, percent});
  }
  // back() is the newest minute of the whole series, not of the batch just merged. Without points,
  // last and change keep the values the caller set.
  if (!series.points.empty()) {
    series.change = series.points.back().second;
    series.last = series.previous_close * (1 + series.change / 100);
  }
}

uint64_t now_secs() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s > 0 ? static_cast<uint64_t>(s) : 0;
}

Markets::Markets(Options options) : options_(std::move(options)) {
  if (options_.base.empty()) options_.base = std::string(korv_lib::hosts::MARKETS_BASE);
  // Set after the caller's options are taken over, so these two cannot be overridden: the address
  // carries the key.
  options_.http.https_only = true;
  options_.http.timeout = std::chrono::seconds(12);
  if (!options_.steady) options_.steady = [] { return std::chrono::steady_clock::now(); };
  if (!options_.now_secs) options_.now_secs = markets::now_secs;
}

// extra is appended as it stands, so it must begin with an ampersand and already be encoded.
Outcome<json> Markets::get(const std::string& endpoint, const std::string& key, std::string_view extra) {
  std::string symbols;
  for (const auto& [symbol, name] : SYMBOLS) symbols += (symbols.empty() ? "" : ",") + std::string(symbol);
  const std::string address =
      options_.base + "/" + endpoint + "?symbol=" + symbols + "&apikey=" + url::encode_component(key) + std::string(extra);
  http::Fetched fetched = http::fetch(address, {}, options_.http);
  if (auto* failure = std::get_if<http::Failure>(&fetched)) {
    std::string text = scrub(failure->text, address, key);
    if (failure->before_status) return other("can't reach Twelve Data (" + text + ")");
    return other(text);
  }
  const auto& response = std::get<http::Response>(fetched);
  // Of the HTTP statuses only 429 is judged here. Other responses go on to the parser, and the
  // callers look for an error object in the body.
  if (response.status == 429) return Problem{Problem::Limit, {}};
  try {
    return util::json::parse(response.body);
  } catch (const json::exception& e) {
    // The parser's message can quote the text it stopped at, so it is scrubbed too.
    return other(scrub(std::string("the answer is not JSON: ") + e.what(), address, key));
  }
}

// The quotes must come first: their date selects the rows of the minute series, and their previous
// closes are the base of its percentages.
Outcome<Today> Markets::full(const std::string& key) {
  auto quotes = get("quote", key, "");
  if (auto* p = std::get_if<Problem>(&quotes)) return *p;
  const json& q = std::get<json>(quotes);
  if (auto p = error_of(q)) return *p;

  Today today;
  std::array<std::pair<double, double>, 3> prices;  // previous close, close
  for (size_t i = 0; i < SYMBOLS.size(); ++i) {
    const json& object = member(q, SYMBOLS[i].first);
    if (auto p = error_of(object)) return *p;
    auto field = [&](const char* name) -> std::optional<double> {
      if (!object.is_object()) return std::nullopt;
      auto it = object.find(name);
      return it == object.end() ? std::nullopt : number_of(*it);
    };
    auto previous = field("previous_close");
    if (!previous) return other("no previous close for " + std::string(SYMBOLS[i].first));
    // Without a close the previous close stands in, which gives a change of 0 percent.
    prices[i] = {*previous, field("close").value_or(*previous)};
    if (object.is_object()) {
      auto dt = object.find("datetime");
      // Ten characters cut "2024-05-06 15:59:00" down to its date. Each symbol overwrites the
      // date, so the last one's is used below.
      today.date = dt != object.end() && dt->is_string() ? first_characters(dt->get<std::string>(), 10) : "";
      auto open = object.find("is_market_open");
      if (open != object.end() && open->is_boolean() && open->get<bool>()) today.open = true;
    } else {
      today.date.clear();
    }
  }

  auto series = get("time_series", key, "&interval=1min&outputsize=390");
  if (auto* p = std::get_if<Problem>(&series)) return *p;
  auto minutes = parse_minutes(std::get<json>(series), today.date);
  if (auto* p = std::get_if<Problem>(&minutes)) return *p;
  const auto& lists = std::get<std::array<Minutes, 3>>(minutes);

  for (size_t i = 0; i < SYMBOLS.size(); ++i) {
    Series s;
    s.symbol = SYMBOLS[i].first;
    s.name = SYMBOLS[i].second;
    s.previous_close = prices[i].first;
    s.last = prices[i].second;
    s.change = (prices[i].second / prices[i].first - 1) * 100;
    // The newest minute, when there is one, overrides the last and change taken from the quote.
    merge(s, lists[i]);
    today.series.push_back(std::move(s));
  }
  today.fetched = options_.now_secs();
  return today;
}

// Call with mutex_ held. Only a success replaces the entry, so a problem leaves the old one in
// place for the next call.
Outcome<Today> Markets::fetch_today(const std::string& key) {
  auto fresh = full(key);
  if (auto* today = std::get_if<Today>(&fresh)) cache_ = Entry{key, options_.steady(), *today};
  return fresh;
}

Outcome<Today> Markets::today(std::optional<std::string> key) {
  if (!key) return Problem{Problem::NoKey, {}};
  const std::string trimmed(util::trim(*key));
  if (trimmed.empty()) return Problem{Problem::NoKey, {}};

  std::lock_guard hold(mutex_);
  // The lambda gathers the returns below into one value, so that each path passes through the
  // scrubbing after it.
  auto answer = [&]() -> Outcome<Today> {
    if (cache_ && cache_->key == trimmed) {
      auto age = options_.steady() - cache_->stored;
      if (age < (cache_->today.open ? FRESH_OPEN : FRESH_CLOSED)) return cache_->today;
    }
    // Past this line the entry belongs to this key, was open when stored and is too old to serve
    // as it is.
    if (!cache_ || cache_->key != trimmed || !cache_->today.open) return fetch_today(trimmed);

    auto newest = get("time_series", trimmed, "&interval=1min&outputsize=5");
    if (auto* p = std::get_if<Problem>(&newest)) return *p;
    auto minutes = parse_minutes(std::get<json>(newest), cache_->today.date);
    if (auto* p = std::get_if<Problem>(&minutes)) return *p;
    const auto& lists = std::get<std::array<Minutes, 3>>(minutes);
    // Rows of other dates are dropped, so empty lists can mean that a new trading day has begun;
    // the full fetch then brings its date and previous closes.
    if (std::all_of(lists.begin(), lists.end(), [](const Minutes& m) { return m.empty(); })) return fetch_today(trimmed);

    Today today = cache_->today;
    // Worked out again from the merged points: a newest minute of 388 (15:58) in one series keeps
    // the day open, while 389 or later in all of them closes it.
    today.open = false;
    for (size_t i = 0; i < today.series.size() && i < lists.size(); ++i) {
      merge(today.series[i], lists[i]);
      if (!today.series[i].points.empty() && today.series[i].points.back().first < CLOSING) today.open = true;
    }
    today.fetched = options_.now_secs();
    cache_ = Entry{trimmed, options_.steady(), today};
    return today;
  }();
  // The service's own messages may repeat the key.
  if (auto* p = std::get_if<Problem>(&answer); p && p->kind == Problem::Other) p->text = scrub(p->text, "", trimmed);
  return answer;
}

// The inner scope releases the mutex before today locks it, since one thread must not lock a
// std::mutex twice. With the cache empty, the key is put to the service instead of being answered
// from memory.
Outcome<Today> Markets::try_key(const std::string& key) {
  {
    std::lock_guard hold(mutex_);
    cache_.reset();
  }
  return today(key);
}

}  // namespace markets
