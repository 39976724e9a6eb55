// The small HTTP GET client of the program's web services (the radio directory, station
// logos, the update feed, market data), over libcurl: http and https only (redirects
// included; https alone when asked), the program's User-Agent, a total time-out, a cap on
// the body kept. One curl easy handle per request; a locked share object lets
// requests on different threads reuse DNS answers and TLS sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sys/socket.h>

#include "util/result.h"

namespace radio::browser_api::http {

inline constexpr const char* USER_AGENT = "VantuRadio/1.0.9";

using Query = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y": form encoding (letters, digits and "*-._" kept, space as "+", the rest %XX).
std::string form_encode(const Query& query);

// Called with every address a request is about to connect to (first connection and every
// redirect); false refuses the connection.
using AddressCheck = std::function<bool(const sockaddr* address, socklen_t length)>;

// How requests are made. The defaults are the real ones; tests reach their own servers
// through `connect_to` ("host:port:connect-host:connect-port", as curl's CONNECT_TO) and
// trust their own authority through `ca_file`.
struct Options {
  std::chrono::milliseconds timeout{12'000};  // whole request: connect, answer and body
  size_t max_body = 8 * 1024 * 1024;
  // true: a body beyond max_body fails the request; false: it is cut at max_body.
  bool refuse_larger = true;
  bool follow_redirects = true;
  bool https_only = false;        // the address and every redirect must be https
  bool no_proxy = false;          // ignore proxy settings of the environment
  AddressCheck check_address;     // none: every address is allowed
  std::vector<std::string> connect_to;
  std::vector<std::string> resolve;  // curl's RESOLVE entries ("host:port:address")
  std::string ca_file;               // empty: the system's authorities
};

struct Response {
  long status = 0;
  std::string reason;  // the reason phrase of the status line as the server sent it (may be empty)
  std::string body;
  bool truncated = false;  // cut at max_body (refuse_larger false)

  // "503 Service Unavailable": the server's phrase, else the standard one, else the code.
  std::string status_text() const;
};

// A request that failed. `before_status`: no final status line arrived (no connection,
// a refused address, TLS, a time-out or a broken redirect before the answer's head);
// otherwise the answer began and its body failed (time-out, size cap, broken transfer).
struct Failure {
  bool before_status = true;
  std::string text;  // curl's own message, "answer larger than {} bytes", ...
};

using Fetched = std::variant<Response, Failure>;

// Shared by the requests of one client; safe from any thread.
class Share {
 public:
  Share();
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  void* handle() const;  // the CURLSH

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One blocking GET of `address` with the query appended. Errors are texts for the log
// (curl's own message, "answer larger than {} bytes", "connection refused by policy");
// a status of 400 or more is not an error here. Any thread.
util::Result<Response> get(const std::string& address, const Query& query, const Options& options,
                           Share* share = nullptr);

// The same request, telling a failure before any status from one after it. A host under
// the reserved ".invalid" fails at once ("Could not resolve host: {}"), asking nobody.
Fetched fetch(const std::string& address, const Query& query, const Options& options, Share* share = nullptr);

}  // namespace radio::browser_api::http
