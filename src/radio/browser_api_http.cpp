/*
 * Performs one blocking GET through libcurl and reports a Response or a Failure. fetch() sets up a
 * fresh easy handle whose callbacks write into a Transfer on its stack; once the transfer ends,
 * that record tells an oversized, shortened or refused transfer from an ordinary curl error. get()
 * reduces the failure to its text. A Share lets requests from several threads reuse name lookups
 * and TLS sessions, with curl calling back into its mutexes.
 */
#include "radio/browser_api_http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "url/url.h"
#include "util/http_status.h"
#include "util/text.h"

namespace radio::browser_api::http {

namespace {

// curl's global set-up must come before other curl calls. Share's constructor and fetch() may race
// to it, and call_once lets one run it while the others wait.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Owns a curl list. The options store only the pointer, so an Slist must last until
// curl_easy_perform has returned.
class Slist {
 public:
  Slist() = default;
  ~Slist() { curl_slist_free_all(list_); }
  Slist(const Slist&) = delete;
  Slist& operator=(const Slist&) = delete;
  void add(const std::string& text) {
    if (auto* next = curl_slist_append(list_, text.c_str())) list_ = next;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the callbacks of one request share with it.
struct Transfer {
  explicit Transfer(const Options& o) : options(o) {}
  const Options& options;
  std::string body;
  // Why a callback stopped the transfer. curl itself would report just a failed write or
  // connection, so fetch() looks at these.
  bool too_large = false;
  bool truncated = false;
  bool refused = false;
  // The head being read: its status line and whether it names a redirect target.
  long head_status = 0;
  std::string head_reason;
  bool head_location = false;
  // The final answer's head has arrived (not an informational one, not a followed redirect).
  bool answered = false;
  long status = 0;
  std::string reason;

  // Called for each header line, through every head of the exchange: informational ones, redirects
  // and the final one. A status line starts a new head, and the empty line at its end decides
  // whether that head is the answer.
  void header(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // "HTTP/1.1 503 Service Unavailable", "HTTP/2 200"
      head_status = 0;
      head_reason.clear();
      head_location = false;
      size_t sp = line.find(' ');
      if (sp == std::string_view::npos) return;
      std::string_view rest = line.substr(sp + 1);
      long code = 0;
      size_t digits = 0;
      while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
        code = code * 10 + (rest[digits++] - '0');
      // A malformed status line leaves head_status at 0, and the empty line then ignores this
      // head. "503 Service Unavailable" gives 503, and the reason starts at index 4, past the
      // space.
      if (digits != 3) return;
      head_status = code;
      if (rest.size() > 4 && rest[3] == ' ') head_reason = util::utf8_lossy(util::trim(rest.substr(4)));
      return;
    }
    if (line.empty()) {
      if (head_status < 200) return;  // informational, or no status line seen
      static constexpr long FOLLOWED[] = {300, 301, 302, 303, 307, 308};
      bool redirect = false;
      for (long code : FOLLOWED) redirect = redirect || code == head_status;
      // curl doesn't follow a redirect without a Location, so such a head is the final answer.
      if (options.follow_redirects && redirect && head_location) return;
      answered = true;
      status = head_status;
      reason = head_reason;
      return;
    }
    if (line.size() >= 9 && util::ascii_lower(line.substr(0, 9)) == "location:") head_location = true;
  }

  size_t write(const char* data, size_t size) {
    answered = true;
    // The body never grows past max_body, so this can't wrap. With a limit of 10, 8 bytes held and
    // 5 arriving, room is 2: refuse_larger fails the request, otherwise 2 bytes are kept and the
    // body is marked truncated. A body of exactly 10 is accepted.
    size_t room = options.max_body - body.size();
    if (size <= room) {
      body.append(data, size);
      return size;
    }
    if (options.refuse_larger) {
      too_large = true;
    } else {
      body.append(data, room);
      truncated = true;
    }
    return 0;  // stops the transfer
  }

  // curl calls this after the name lookup for each new connection, redirects included, so the
  // check sees the numeric address about to be connected. `refused` stays set even if a later
  // address is accepted, so it is read only when the whole request fails.
  curl_socket_t open(curlsocktype purpose, curl_sockaddr* address) {
    if (options.check_address &&
        !options.check_address(reinterpret_cast<const sockaddr*>(&address->addr), address->addrlen)) {
      refused = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // An exception must not unwind through curl's C frames. Returning fewer bytes than given makes
  // curl abort the transfer.
  static size_t on_write(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      return static_cast<Transfer*>(self)->write(data, size * count);
    } catch (...) {
      return 0;
    }
  }
  static size_t on_header(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      static_cast<Transfer*>(self)->header(std::string_view(data, size * count));
      return size * count;
    } catch (...) {
      return 0;
    }
  }
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept {
    try {
      return static_cast<Transfer*>(self)->open(purpose, address);
    } catch (...) {
      return CURL_SOCKET_BAD;
    }
  }
};

}  // namespace

struct Share::Impl {
  CURLSH* share = nullptr;
  // One mutex per kind of data, indexed by curl's own enum, so work on the DNS cache doesn't wait
  // for TLS session data.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) noexcept { static_cast<Impl*>(self)->locks[data].unlock(); }
};

Share::Share() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share = curl_share_init();
  // Requests still work without a share handle: fetch() sees null from handle() and shares
  // nothing.
  if (!impl_->share) return;
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Share::~Share() {
  // Runs while impl_ still exists, because the clean-up itself takes the locks. Requests using
  // this Share must have ended.
  if (impl_->share) curl_share_cleanup(impl_->share);
}

void* Share::handle() const { return impl_->share; }

std::string form_encode(const Query& query) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](const std::string& text) {
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
      }
    }
  };
  // The pairs ("name", "a b") and ("tag", "x/y") become name=a+b&tag=x%2Fy. Even an empty pair
  // writes "=", so a non-empty `out` means a pair came before.
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += '&';
    encode(key);
    out += '=';
    encode(value);
  }
  return out;
}

std::string Response::status_text() const { return util::status_text(status, reason); }

Fetched fetch(const std::string& address, const Query& query, const Options& options, Share* share) {
  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return Failure{true, "could not create a web client"};
  CURL* c = easy.get();

  std::string target = address;
  if (!query.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + form_encode(query);

  // Names under the reserved ".invalid" never resolve (the defaults of unconfigured
  // services): answer so without asking any name server.
  try {
    std::string host = util::ascii_lower(url::Url::parse(target).host());
    if (host == "invalid" || host.ends_with(".invalid") || host.ends_with(".invalid."))
      return Failure{true, "Could not resolve host: " + host};
  } catch (const url::ParseError&) {
    // curl reports the malformed address itself.
  }

  Transfer transfer{options};
  char error[CURL_ERROR_SIZE] = {0};
  Slist connect_to;
  for (const auto& entry : options.connect_to) connect_to.add(entry);
  Slist resolve;
  for (const auto& entry : options.resolve) resolve.add(entry);

  const char* protocols = options.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // The same limit holds for redirects, so https_only can't be left by way of an http target.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  // A proxy's own "200 Connection established" is not the server's answer.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.check_address) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
  }
  if (options.no_proxy) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (connect_to.get()) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
  if (resolve.get()) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (!options.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str());
  if (share && share->handle()) curl_easy_setopt(c, CURLOPT_SHARE, share->handle());

  CURLcode code = curl_easy_perform(c);
  // Asked first, because curl reports this stop as a mere write error.
  if (transfer.too_large) return Failure{false, "answer larger than " + std::to_string(options.max_body) + " bytes"};
  // A truncated body also ends in CURLE_WRITE_ERROR, but that stop was wanted and counts as
  // success.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.truncated)) {
    if (transfer.refused) return Failure{true, "connection refused by policy"};
    // The flag is true when neither a final head nor any body had arrived. curl's detailed text is
    // preferred, with the general one for the code when the buffer stayed empty.
    return Failure{!transfer.answered, error[0] ? std::string(error) : std::string(curl_easy_strerror(code))};
  }

  Response response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // The reason is used only if the final head seen by the callbacks has the status curl reports.
  if (transfer.answered && transfer.status == response.status) response.reason = std::move(transfer.reason);
  response.body = std::move(transfer.body);
  response.truncated = transfer.truncated;
  return response;
}

util::Result<Response> get(const std::string& address, const Query& query, const Options& options, Share* share) {
  Fetched fetched = fetch(address, query, options, share);
  if (auto* failure = std::get_if<Failure>(&fetched)) return util::Err{std::move(failure->text)};
  return std::get<Response>(std::move(fetched));
}

}  // namespace radio::browser_api::http
