/*
 * Opens a radio address and returns a reader of its audio. `open` connects, follows plain
 * playlists from one address to the next, hands HLS playlists to `hls::open` and wraps other
 * answers in an `IcyReader`. `connect` runs libcurl on a detached thread and waits for the
 * response head; for http addresses where it fails, `connect_legacy` speaks to the station over a
 * plain socket. Either way a network thread puts the body into a `Channel`, and the `NetReader` at
 * its other end gives the bytes to the caller.
 */
#include "radio/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "radio/hls.h"
#include "radio/icy.h"
#include "radio/stream_http.h"
#include "util/http_status.h"
#include "url/url.h"
#include "util/text.h"

namespace radio::stream {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t CHANNEL_CAPACITY = 64;
constexpr size_t CHUNK = 8192;
constexpr size_t PLAYLIST_LIMIT = 262144;
// An audio stream may be reached on the fourth connection at the latest; a plain playlist found
// there is an error.
constexpr int MAX_CONNECTIONS = 4;
constexpr auto WAIT = std::chrono::seconds(10);
constexpr auto HEAD_LIMIT = std::chrono::seconds(10);
constexpr auto PLAYLIST_TIME = std::chrono::seconds(15);

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c != ' ' && c != '\t' && (c < 0x21 || c > 0x7E)) return false;
  return true;
}

// ---- HTTP through libcurl, on a network thread of its own

// Shared by the connecting thread and the transfer's thread; guarded by `m`.
struct Transfer {
  // Guards the head fields from `head_done` to `url`. The `cur_` fields need no lock, and `cancel`
  // is atomic because the curl callbacks read it without one.
  std::mutex m;
  std::condition_variable cv;
  bool head_done = false;  // the final response head arrived
  bool failed = false;     // the transfer ended before it
  std::string error;
  long status = 0;
  std::string reason, content_type, metaint, url;
  std::atomic<bool> cancel{false};
  std::shared_ptr<Channel> channel = std::make_shared<Channel>(CHANNEL_CAPACITY);
  // Headers of the response being read (only the transfer thread touches these).
  std::string cur_reason, cur_type, cur_metaint;
  bool cur_type_seen = false;  // the first Content-Type of a response counts
  bool cur_location = false;
  CurlHandle curl;
  // curl uses this list without copying it, so it must live as long as the transfer and is freed
  // with this object.
  curl_slist* headers = nullptr;
  ~Transfer() { curl_slist_free_all(headers); }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line begins a new response. One transfer can bring several, for redirects or
    // interim answers, so values from the earlier one are dropped.
    if (line.rfind("HTTP/", 0) == 0) {
      t->cur_reason.clear();
      t->cur_type.clear();
      t->cur_metaint.clear();
      t->cur_type_seen = false;
      t->cur_location = false;
      size_t sp = line.find(' ');
      // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
      // "HTTP/2 404" has no second space and leaves it empty.
      size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
      if (sp2 != std::string_view::npos) t->cur_reason = std::string(util::trim(line.substr(sp2 + 1)));
      return n;
    }
    // An empty line ends a head. Interim and redirect heads are passed over, so `connect` is woken
    // only by the final one.
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t->curl.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code / 100 == 1) return n;
      // A 3xx answer without a Location header cannot be followed, so it counts as final and
      // `connect` reports its status.
      if (code / 100 == 3 && t->cur_location) return n;  // curl follows it
      char* eff = nullptr;
      curl_easy_getinfo(t->curl.get(), CURLINFO_EFFECTIVE_URL, &eff);
      std::lock_guard lock(t->m);
      t->head_done = true;
      t->status = code;
      t->reason = t->cur_reason;
      t->content_type = t->cur_type;
      t->metaint = t->cur_metaint;
      t->url = eff ? eff : "";
      t->cv.notify_all();
      // A refused answer needs no body.
      return code / 100 == 2 ? n : 0;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name = util::ascii_lower(util::trim(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    if (name == "content-type") {
      // A value with bytes outside visible ASCII counts as an empty type, and later headers of the
      // same response do not replace it.
      if (!t->cur_type_seen) t->cur_type = visible_ascii(value) ? std::string(util::trim(value)) : "";
      t->cur_type_seen = true;
    } else if (name == "icy-metaint") t->cur_metaint = std::string(value);
    else if (name == "location") t->cur_location = true;
    return n;
  } catch (...) {
    // Exceptions must not pass through curl's C code; 0 makes curl give up the transfer.
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (t->cancel) return 0;
    if (!t->channel->send(std::vector<uint8_t>(data, data + n))) return 0;
    return n;
  } catch (...) {
    return 0;
  }
}

// curl calls this even while no data arrives, so a transfer on a silent connection also ends once
// the reader has gone. A non-zero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel || t->channel->receiver_gone() ? 1 : 0;
}

// The network thread of one HTTP stream: runs the transfer to its end.
void run_transfer(std::shared_ptr<Transfer> t) {
  CURLcode rc = curl_easy_perform(t->curl.get());
  bool head;
  {
    // The outcome is copied to `head` under the lock, so the channel calls below run without
    // holding it.
    std::lock_guard lock(t->m);
    head = t->head_done;
    if (!head) {
      t->failed = true;
      t->error = t->curl.error_text(rc);
      t->cv.notify_all();
    }
  }
  // Before the head, an error goes to the waiting `connect`; after it, the error goes to the
  // reader. A transfer stopped on purpose, by cancelling, a departed reader or a refused status,
  // is not reported as an error.
  if (head && rc != CURLE_OK && !t->cancel && !t->channel->receiver_gone() && t->status / 100 == 2)
    t->channel->send_error(t->curl.error_text(rc));
  t->channel->close_sender();
}

// ---- legacy ICY over a plain socket

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string errno_text(int err) { return util::os_error(err); }

// Waits for `events` until the deadline; throws the timed-out error.
void wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out again on each round, so a signal interrupting `poll` does not extend the
    // deadline. Under one millisecond left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw Error(errno_text(ETIMEDOUT));
    pollfd p{fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left));
    // `poll` also returns here for an error or a hang-up; the caller's next socket call shows
    // which it was.
    if (rc > 0) return;
    if (rc < 0 && errno != EINTR) throw Error(errno_text(errno));
  }
}

// The network thread of one legacy stream: socket bytes into the channel.
void run_socket(std::shared_ptr<Socket> sock, std::shared_ptr<Channel> channel, std::vector<uint8_t> first) {
  // `first` holds body bytes that came in the same read as the end of the head. They must go ahead
  // of what is read next, or the metadata count in `IcyReader` would be off.
  if (!first.empty() && !channel->send(std::move(first))) return channel->close_sender();
  for (;;) {
    std::vector<uint8_t> buf(CHUNK);
    ssize_t n = recv(sock->fd(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (channel->receiver_gone()) break;
    if (n < 0) {
      int err = errno;
      // The socket blocks with a 10-second receive timeout, so EAGAIN here means that no data came
      // for that long.
      channel->send_error(err == EAGAIN || err == EWOULDBLOCK ? "the station stopped sending" : errno_text(err));
      break;
    }
    if (n == 0) break;
    buf.resize(static_cast<size_t>(n));
    if (!channel->send(std::move(buf))) break;
  }
  channel->close_sender();
}

}  // namespace

Connection connect(const std::string& address) {
  auto t = std::make_shared<Transfer>();
  CURL* h = t->curl.get();
  t->headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
  // curl is handed the parsed address's serialisation, so white space around it and spaces
  // inside it are taken as a browser takes them; an address that does not parse goes as
  // written and curl reports on it.
  std::string target = address;
  try {
    target = url::Url::parse(address).href();
  } catch (const url::ParseError&) {
  }
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
  // The thread has its own shared pointer, so the transfer stays valid for curl even when this
  // function throws and returns early.
  std::thread(run_transfer, t).detach();

  std::unique_lock lock(t->m);
  // The predicate is checked before waiting, so a head that arrived before the lock was taken is
  // not missed. The 10 seconds cover redirects too, because only the final head sets `head_done`.
  if (!t->cv.wait_for(lock, HEAD_LIMIT, [&] { return t->head_done || t->failed; })) {
    // The thread is detached and cannot be joined; this flag makes its callbacks stop the
    // transfer.
    t->cancel = true;
    throw Error("the station did not answer within 10 seconds");
  }
  if (!t->head_done) throw Error(t->error);
  if (t->status < 200 || t->status > 299) {
    t->cancel = true;
    throw Error("the station answered " + util::status_text(t->status, t->reason));
  }
  Connection c;
  c.content_type = t->content_type;
  c.metaint = parse_metaint(t->metaint);
  c.url = t->url;
  c.reader = std::make_unique<NetReader>(t->channel, WAIT);
  return c;
}

Connection connect_legacy(const std::string& address) {
  // Set before the lookup, so the time taken by lookup and connecting counts against the time for
  // reading the head.
  const auto deadline = Clock::now() + HEAD_LIMIT;
  url::Url u;
  try {
    u = url::Url::parse(address);
  } catch (const url::ParseError& e) {
    throw Error(e.what());
  }
  std::string host = u.host();
  if (host.empty()) throw Error("no host");
  uint16_t port = u.port_or_default().value_or(80);
  // `getaddrinfo` wants an IPv6 address without brackets: "[::1]" becomes "::1". The Host header
  // below uses `host`, which keeps them.
  std::string lookup = host.front() == '[' ? host.substr(1, host.size() - 2) : host;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(lookup.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    // Saved at once, because later calls may change `errno`; it is meaningful only for EAI_SYSTEM.
    int err = errno;
    if (rc == EAI_SYSTEM) throw Error(errno_text(err));
    util::CLocaleScope untranslated;
    throw Error(gai_strerror(rc));
  }
  if (!found) throw Error("host not found");
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addrs(found, &freeaddrinfo);

  // Non-blocking at first, so that `wait_fd` can limit how long connecting takes.
  auto sock = std::make_shared<Socket>(socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock->fd() < 0) throw Error(errno_text(errno));
  if (::connect(sock->fd(), found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) throw Error(errno_text(errno));
    wait_fd(sock->fd(), POLLOUT, Clock::now() + std::chrono::seconds(10));
    int err = 0;
    socklen_t len = sizeof err;
    // A socket becomes writable after a failed connection as well, so the real result has to be
    // asked for.
    getsockopt(sock->fd(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) throw Error(errno_text(err));
  }
  // Back to blocking mode, so `run_socket` sleeps in `recv` instead of spinning; the timeouts set
  // next bound each such wait.
  fcntl(sock->fd(), F_SETFL, fcntl(sock->fd(), F_GETFL) & ~O_NONBLOCK);
  timeval tv{10, 0};
  setsockopt(sock->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(sock->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  std::string path = u.pathname();
  if (path.empty()) path = "/";
  if (u.query()) path += "?" + *u.query();
  // HTTP/1.0 has no chunked encoding, which suits `run_socket`, as it passes the body on byte for
  // byte.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port) +
                        "\r\nUser-Agent: " + USER_AGENT + "\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < request.size();) {
    // `send` may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE that could end the program.
    ssize_t n = send(sock->fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(errno_text(errno));
    sent += static_cast<size_t>(n);
  }

  HeadParser head;
  std::vector<uint8_t> buf(CHUNK), rest;
  while (!head.done()) {
    wait_fd(sock->fd(), POLLIN, deadline);
    ssize_t n = recv(sock->fd(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error(errno_text(errno));
    if (n == 0) {
      head.finish();
      break;
    }
    size_t used = head.feed(buf.data(), static_cast<size_t>(n));
    // If 8192 bytes arrive and the head takes the first 300, the other 7892 are already body and
    // are kept for `run_socket`.
    if (head.done()) rest.assign(buf.begin() + static_cast<std::ptrdiff_t>(used), buf.begin() + n);
  }

  Connection c;
  c.content_type = visible_ascii(head.content_type()) ? head.content_type() : "";
  c.metaint = head.metaint();
  c.url = address;
  auto channel = std::make_shared<Channel>(CHANNEL_CAPACITY);
  c.reader = std::make_unique<NetReader>(channel, WAIT);
  std::thread(run_socket, sock, channel, std::move(rest)).detach();
  return c;
}

Opened open(const std::string& address, TitleCallback on_title) {
  std::string current = address;
  for (int connections = 0;;) {
    Connection c;
    try {
      c = connect(current);
    } catch (const Error& first) {
      // Only plain http is tried again over a socket, since `connect_legacy` has no TLS. Other
      // addresses report the first error.
      if (current.rfind("http://", 0) != 0) throw;
      try {
        c = connect_legacy(current);
      } catch (const Error& legacy) {
        throw Error(std::string(first.what()) + " (legacy: " + legacy.what() + ")");
      }
    }
    ++connections;
    if (!is_playlist(c.content_type, c.url)) {
      Opened o;
      o.content_type = c.content_type;
      // `on_title` can be moved inside the loop because this branch returns.
      o.reader = std::make_unique<icy::IcyReader>(std::move(c.reader), c.metaint, std::move(on_title));
      return o;
    }
    std::string body;
    const auto deadline = Clock::now() + PLAYLIST_TIME;
    std::vector<uint8_t> buf(CHUNK);
    try {
      // One deadline covers the whole playlist, so a station sending a few bytes at a time cannot
      // hold it open. A body reaching the limit is cut there without an error.
      while (body.size() < PLAYLIST_LIMIT) {
        size_t n = c.reader->read_until(buf.data(), std::min(buf.size(), PLAYLIST_LIMIT - body.size()), deadline);
        if (n == 0) break;
        body.append(reinterpret_cast<const char*>(buf.data()), n);
      }
    } catch (const std::exception& e) {
      throw Error(e.what());
    }
    // The playlist is complete, so its connection is let go before the next one is opened.
    c.reader.reset();
    std::string text = util::utf8_lossy(body);
    if (text.find("#EXT-X-") != std::string::npos) {
      Opened o;
      // `c.url` is the address after redirects on the curl path, so relative entries resolve
      // against where the playlist was found. The content type stays unset and `on_title` is not
      // used for HLS.
      o.reader = hls::open(c.url, text);
      return o;
    }
    std::string next = first_url(text, c.url);
    if (connections >= MAX_CONNECTIONS) throw Error("too many nested playlists");
    current = next;
  }
}

}  // namespace radio::stream
