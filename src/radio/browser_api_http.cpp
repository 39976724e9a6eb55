#include "radio/browser_api_http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <array>
#include <mutex>

namespace radio::browser_api::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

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
  const Options& options;
  std::string body;
  bool too_large = false;
  bool truncated = false;
  bool refused = false;

  size_t write(const char* data, size_t size) {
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

  curl_socket_t open(curlsocktype purpose, curl_sockaddr* address) {
    if (options.check_address &&
        !options.check_address(reinterpret_cast<const sockaddr*>(&address->addr), address->addrlen)) {
      refused = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      return static_cast<Transfer*>(self)->write(data, size * count);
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
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) noexcept { static_cast<Impl*>(self)->locks[data].unlock(); }
};

Share::Share() : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->share = curl_share_init();
  if (!impl_->share) return;
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Share::~Share() {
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
  for (const auto& [key, value] : query) {
    if (!out.empty()) out += '&';
    encode(key);
    out += '=';
    encode(value);
  }
  return out;
}

util::Result<Response> get(const std::string& address, const Query& query, const Options& options, Share* share) {
  global_init();
  Easy easy(curl_easy_init());
  if (!easy) return util::Err{"could not create a web client"};
  CURL* c = easy.get();

  std::string target = address;
  if (!query.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + form_encode(query);

  Transfer transfer{options, {}, false, false, false};
  char error[CURL_ERROR_SIZE] = {0};
  Slist connect_to;
  for (const auto& entry : options.connect_to) connect_to.add(entry);
  Slist resolve;
  for (const auto& entry : options.resolve) resolve.add(entry);

  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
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
  if (transfer.too_large) return util::Err{"answer larger than " + std::to_string(options.max_body) + " bytes"};
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.truncated)) {
    if (transfer.refused) return util::Err{"connection refused by policy"};
    return util::Err{error[0] ? std::string(error) : std::string(curl_easy_strerror(code))};
  }

  Response response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  response.truncated = transfer.truncated;
  return response;
}

}  // namespace radio::browser_api::http
