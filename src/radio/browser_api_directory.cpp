/*
 * Finds a directory server that answers and runs the searches, lists and click reports over it.
 * servers() supplies the addresses from fresh memory, the cache file, a network refresh, a stale
 * copy or the fallback list, in that order; attempt() tries them one after another, and get() adds
 * the parsing for the public queries, which then drop adult entries. Threads share the remembered
 * list under mutex_, which is held during a refresh but not during the queries themselves.
 */
#include "radio/browser_api_directory.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "url/url.h"
#include "util/json.h"
#include "util/text.h"

namespace radio::browser_api {

using nlohmann::json;

namespace {

constexpr std::string_view HTTPS = "https://";
// fresh() cuts the age down to whole seconds, so 86,399.9 s becomes 86,399 and passes, while
// 86,400 s, a full day, fails.
constexpr auto ONE_DAY_LESS_A_SECOND = std::chrono::seconds(86'399);

bool is_base_address(std::string_view text) {
  return text.starts_with(HTTPS) && is_plain_host(text.substr(HTTPS.size()));
}

uint64_t random64() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  return engine();
}

bool blank(std::string_view text) { return util::trim(text).empty(); }

}  // namespace

bool is_plain_host(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  size_t start = 0;
  // `<=` gives a trailing dot its empty label: for "a." the second round starts at 2, the length,
  // and the empty label is refused.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    last = label;
    start = end + 1;
  }
  // Refuses dotted IPv4 literals, whose last label is all digits.
  return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Directory::Directory(std::optional<std::filesystem::path> cache, DirectoryOptions options)
    : cache_(std::move(cache)), options_(std::move(options)) {}

void Directory::log(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

bool Directory::fresh(Clock::time_point stamp, Clock::time_point now) const {
  // A stamp in the future, as after the clock was set back, would give a negative age and pass the
  // test below.
  if (stamp > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - stamp) <= ONE_DAY_LESS_A_SECOND;
}

// Needs cache_ to be set and mutex_ to be held, since it fills memory_. The age comes from the
// file's modification time, not from its content.
std::optional<std::vector<std::string>> Directory::read_cache(Clock::time_point now) {
  struct stat info {};
  if (::stat(cache_->c_str(), &info) != 0) return std::nullopt;
  auto stamp = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  if (!fresh(stamp, now)) return std::nullopt;
  std::ifstream in(*cache_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> list;
  try {
    json value = util::json::parse(text.str());
    if (!value.is_array()) return std::nullopt;
    for (const auto& item : value) {
      if (!item.is_string()) return std::nullopt;
      // Only base addresses of plain host names, as a refresh writes them.
      if (is_base_address(item.get_ref<const std::string&>())) list.push_back(item.get<std::string>());
    }
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (list.empty()) return std::nullopt;
  // The file's own stamp is kept, so loading it does not start a new day.
  memory_ = Memory{stamp, list};
  return list;
}

// Runs with mutex_ held. Each failure returns before memory_ is touched, so servers() can still
// hand out the stale list.
std::optional<std::vector<std::string>> Directory::refresh() {
  auto answer = http::get(options_.round_robin + "/json/servers", {}, options_.http, &share_);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  std::vector<std::string> list;
  try {
    for (const auto& server : servers_from_text(answer->body))
      if (is_plain_host(server.name)) list.push_back("https://" + server.name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // Fisher-Yates shuffle, so the server tried first varies from one refresh to the next. With
  // three entries i is 2, then 1; with none or one the body doesn't run.
  for (size_t i = list.size(); i-- > 1;) std::swap(list[i], list[random64() % (i + 1)]);
  if (list.empty()) return std::nullopt;

  if (cache_) {
    // Written beside the file and renamed over it, so a reader never sees half a list.
    std::error_code ec;
    if (cache_->has_parent_path()) std::filesystem::create_directories(cache_->parent_path(), ec);
    // A number of this thread's own in the name, written without the stream's locale.
    std::string tid = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    auto temp = *cache_;
    temp += "." + tid + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << json(list).dump();
      // Closing flushes, so a full disk shows in the stream's state before the rename can replace
      // the good file.
      out.close();
      if (out) {
        std::filesystem::rename(temp, *cache_, ec);
      }
    }
    if (ec || std::filesystem::exists(temp, ec)) std::filesystem::remove(temp, ec);
  }
  memory_ = Memory{options_.now(), list};
  return list;
}

std::vector<std::string> Directory::servers() {
  // Read before the lock to spot refreshes that end while this caller waits. Say the count is 4
  // when A and B arrive: A fails and sets both refreshes_ and failed_refresh_ to 5, so B sees 5 >
  // 4 with the failure at 5 and skips its own refresh. A caller arriving later reads 5 at once and
  // tries again.
  uint64_t seen = refreshes_.load();
  ++waiting_;
  std::unique_lock hold(mutex_);
  --waiting_;
  auto now = options_.now();
  if (memory_ && fresh(memory_->stamp, now)) return memory_->list;

  // A refresh ended in failure while we waited for the lock: take its outcome.
  uint64_t ended = refreshes_.load();
  bool waited_on_failure = ended > seen && failed_refresh_ == ended;
  if (!waited_on_failure) {
    if (cache_)
      if (auto list = read_cache(now)) return *list;
    auto list = refresh();
    refreshes_.store(ended + 1);
    if (list) return *list;
    failed_refresh_ = ended + 1;
  }
  if (memory_) return memory_->list;
  return options_.fallback;
}

// Works on the copy from servers(), so the lock is free during the requests and threads can query
// in parallel. A failed request, a status outside 200 to 299 and an exception from `take` all pass
// on to the next server, so `take` may run more than once.
util::Result<void> Directory::attempt(const std::string& path, const http::Query& query,
                                      const std::function<void(std::string_view)>& take) {
  auto list = servers();
  std::string last_error;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& base = list[i];
    std::string address = base + path;
    auto answer = http::get(address, query, options_.http, &share_);
    if (!answer) {
      last_error = address + ": " + answer.error();
      continue;
    }
    if (answer->status < 200 || answer->status > 299) {
      last_error = address + ": status " + std::to_string(answer->status);
      continue;
    }
    try {
      take(answer->body);
    } catch (const std::exception& e) {
      last_error = address + ": " + e.what();
      continue;
    }
    // With [A, B, C] remembered and B answering, the list becomes [B, A, C]. It may have been
    // replaced since it was copied, so B is added even when absent; with no memory, as when the
    // fallback list is in use, nothing is reordered.
    if (i > 0) {
      std::lock_guard hold(mutex_);
      if (memory_) {
        auto& l = memory_->list;
        l.erase(std::remove(l.begin(), l.end(), base), l.end());
        l.insert(l.begin(), base);
      }
    }
    return {};
  }
  log("Radio Browser: " + last_error);
  return util::Err{NOT_ANSWERING};
}

util::Result<std::vector<Station>> Directory::stations(std::string_view by, std::string_view value, uint32_t offset) {
  http::Query query = {{"hidebroken", "true"}, {"limit", "200"}, {"offset", std::to_string(offset)}};
  std::string v(value);
  if (by == "name") {
    query.emplace_back("name", v);
  } else if (by == "country") {
    query.emplace_back("countrycode", v);
  } else if (by == "tag") {
    query.emplace_back("tag", v);
    query.emplace_back("tagExact", "true");
  } else if (by == "language") {
    query.emplace_back("language", v);
    query.emplace_back("languageExact", "true");
  } else if (by == "filter") {
    json criteria;
    try {
      criteria = util::json::parse(v);
    } catch (const json::exception& e) {
      return util::Err{"bad search: " + std::string(e.what())};
    }
    if (!criteria.is_object())
      return util::Err{"bad search: invalid type: " + commands::describe(criteria) + ", expected a map"};
    // Just these keys are taken over, so the criteria can't change the limit or the order, and
    // only as strings: `{"name":" jazz ","limit":"5","tagExact":true}` adds name=jazz and nothing
    // else.
    for (const char* key : {"name", "tag", "tagExact", "tagList", "countrycode", "language", "languageExact"}) {
      auto it = criteria.find(key);
      if (it == criteria.end() || !it->is_string()) continue;
      auto trimmed = util::trim(it->get_ref<const std::string&>());
      if (!trimmed.empty()) query.emplace_back(key, std::string(trimmed));
    }
  } else if (by != "topvote" && by != "topclick") {
    return util::Err{"unknown search " + std::string(by)};
  }
  query.emplace_back("order", by == "topvote" ? "votes" : "clickcount");
  query.emplace_back("reverse", "true");

  auto list = get<std::vector<Station>>("/json/stations/search", query, stations_from_text);
  if (!list) return list;
  auto& l = list.value();
  // Dropping happens after the request's limit of 200 has been applied, so a short page need not
  // be the last one, and the next offset grows by 200, not by the number received.
  l.erase(std::remove_if(l.begin(), l.end(), [](const Station& s) { return adult(s.name, s.tags); }), l.end());
  return list;
}

util::Result<std::vector<Category>> Directory::categories(std::string_view kind) {
  if (kind != "countries" && kind != "languages" && kind != "tags") return util::Err{"unknown list " + std::string(kind)};
  http::Query query = {{"order", "stationcount"}, {"reverse", "true"}, {"hidebroken", "true"}, {"limit", "300"}};
  auto list = get<std::vector<Category>>("/json/" + std::string(kind), query, categories_from_text);
  if (!list) return list;
  auto& l = list.value();
  l.erase(std::remove_if(l.begin(), l.end(),
                         [](const Category& c) { return adult(c.name, "") || c.stationcount < 5 || blank(c.name); }),
          l.end());
  return list;
}

util::Result<std::optional<Station>> Directory::by_id(std::string_view id) {
  // Length and characters are checked, not the places of the hyphens; this keeps "/" and "?" out
  // of the path.
  bool well_formed = id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
                     });
  if (!well_formed) return util::Err{"That isn't a station link."};
  auto list = get<std::vector<Station>>("/json/stations/byuuid/" + std::string(id), {}, stations_from_text);
  if (!list) return util::Err{list.error()};
  for (auto& s : list.value())
    if (!adult(s.name, s.tags)) return std::optional<Station>(std::move(s));
  return std::optional<Station>();
}

void Directory::count_click(std::string_view id) {
  // The body is parsed only to be checked: an answer that isn't JSON throws, and the report goes
  // to the next server.
  auto r = attempt("/json/url/" + url::encode_component(id), {}, [](std::string_view body) { json ignored = util::json::parse(body); });
  (void)r;
}

}  // namespace radio::browser_api
