// The client of the public radio directory: its mirror servers (kept for a day in memory
// and in "radio-servers.json"), fail-over between them, station search and listing, the
// category lists, one station by id and click reports. Adult stations and categories are
// dropped from every answer.
//
// Every operation blocks on the network (up to 12 s per attempt, one attempt per server):
// call it from the pool for blocking work or a thread of its own, never the main thread.
// One Directory is shared by all threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "radio/browser_api.h"
#include "radio/browser_api_http.h"
#include "util/result.h"

namespace radio::browser_api {

// The answer when every server failed.
inline constexpr const char* NOT_ANSWERING =
    "The station directory isn't answering. Check your internet connection, or try again in a minute.";

using Clock = std::chrono::system_clock;

struct DirectoryOptions {
  // The round-robin address that answers for every mirror; the server list comes from it.
  std::string round_robin = "https://all.api.radio-browser.info";
  // Used while no list has been obtained: four mirrors, then the round-robin address.
  std::vector<std::string> fallback = {
      "https://de1.api.radio-browser.info", "https://de2.api.radio-browser.info",
      "https://fi1.api.radio-browser.info", "https://nl1.api.radio-browser.info",
      "https://all.api.radio-browser.info"};
  http::Options http;  // 12 s time-out, 8 MiB cap on an answer
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Diagnostic lines (without the line break); the default writes them to stderr.
  std::function<void(const std::string&)> log;
};

// Whether the text is a plain DNS host name: dot-separated labels of letters, digits and
// "-" (1 to 63 characters, no "-" at either end), 253 characters at most, and a last label
// that is not all digits. No port, user, path or address literal.
bool is_plain_host(std::string_view name);

class Directory {
 public:
  // `cache`: the server cache file; none means no file is read or written.
  explicit Directory(std::optional<std::filesystem::path> cache, DirectoryOptions options = {});
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The base addresses to try, in order; never empty. Holds the server lock for its whole
  // run, a network refresh included. Callers that waited while a refresh failed take its
  // outcome (the stale or the fallback list) instead of refreshing again.
  std::vector<std::string> servers();

  // How many callers of `servers` wait for the server lock right now (for tests).
  int waiting() const { return waiting_.load(); }

  // One GET of `path` over the servers in turn, parsed by `parse` (which throws on a bad
  // answer). Moves an answering server other than the first to the front of the memory.
  // When every server failed: one diagnostic line "Radio Browser: {last error}" and the
  // error NOT_ANSWERING.
  template <class T>
  util::Result<T> get(const std::string& path, const http::Query& query,
                      const std::function<T(std::string_view)>& parse) {
    std::optional<T> value;
    auto r = attempt(path, query, [&](std::string_view body) { value.emplace(parse(body)); });
    if (!r) return util::Err{r.error()};
    return std::move(*value);
  }

  // One page of at most 200 stations. Modes: "name", "country", "tag", "language",
  // "topvote", "topclick", "filter" (value: a JSON object of criteria). Errors:
  // "unknown search {}", "bad search: {}" before any request; NOT_ANSWERING.
  util::Result<std::vector<Station>> stations(std::string_view by, std::string_view value, uint32_t offset);
  // "countries", "languages" or "tags" (else "unknown list {}"); only entries with 5
  // stations or more and a name that is not blank.
  util::Result<std::vector<Category>> categories(std::string_view kind);
  // The station with that 36-character id ("That isn't a station link." otherwise, before
  // any request); none when unknown or adult.
  util::Result<std::optional<Station>> by_id(std::string_view id);
  // Reports a play; the outcome is dropped.
  void count_click(std::string_view id);

 private:
  util::Result<void> attempt(const std::string& path, const http::Query& query,
                             const std::function<void(std::string_view)>& take);
  std::optional<std::vector<std::string>> read_cache(Clock::time_point now);
  std::optional<std::vector<std::string>> refresh();
  bool fresh(Clock::time_point stamp, Clock::time_point now) const;
  void log(const std::string& line) const;

  std::optional<std::filesystem::path> cache_;
  DirectoryOptions options_;
  http::Share share_;

  struct Memory {
    Clock::time_point stamp;
    std::vector<std::string> list;
  };
  std::mutex mutex_;
  std::optional<Memory> memory_;  // guarded by mutex_
  // Network refreshes ended so far; written under mutex_, read before taking it.
  std::atomic<uint64_t> refreshes_{0};
  std::atomic<int> waiting_{0};
  uint64_t failed_refresh_ = 0;  // the count at the last refresh that failed; mutex_
};

}  // namespace radio::browser_api
