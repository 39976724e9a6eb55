/*
 * Runs a small HTTP server inside the test process, plain or over TLS, that answers with whatever
 * the test's handler returns. One thread accepts connections and gives each its own thread, which
 * reads a single request head, records it, calls the handler, writes the reply and closes. A mutex
 * guards the recorded requests and the thread list but is not held around the handler, which may
 * thus run on several threads at once. Beside it stand a throwaway certificate authority, a port
 * that refuses connections, and helpers for waiting.
 */
#include "support/lab_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "support/support.h"
#include "util/http_status.h"

namespace lab {

namespace {

// ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string reason(int status) {
  std::string_view phrase = util::reason_phrase(status);
  return phrase.empty() ? "Status" : std::string(phrase);
}

// One connection's byte stream, plain or TLS.
struct Conn {
  // Owns the descriptor and the TLS session, so each early return in serve() closes both.
  int fd;
  SSL* ssl = nullptr;
  ~Conn() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::close(fd);
  }
  // Callers treat 0 and below alike as the end, so TLS errors and an orderly close need not be
  // told apart.
  long read(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(n));
      return r > 0 ? r : -1;
    }
    return ::recv(fd, buf, n, 0);
  }
  bool write_all(const std::string& data) {
    size_t done = 0;
    // A send may take only part of the data, so the rest is offered again until all is out.
    while (done < data.size()) {
      long r;
      if (ssl) {
        r = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
      } else {
        r = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      }
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }
};

}  // namespace

const Authority& test_authority() {
  // Made on first use and then shared; the language lets just one thread run the initializer while
  // others wait.
  static const Authority made = [] {
    static testsupport::TempDir dir;  // lives for the process
    Authority a{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    auto key = (dir / "ca.key").string();
    auto csr = (dir / "server.csr").string();
    auto ext = dir / "ext.cnf";
    // The wildcard covers exactly one label: a.dir.test matches, a.b.dir.test does not.
    testsupport::write_file(
        ext, "basicConstraints=CA:FALSE\nsubjectAltName=DNS:*.dir.test,DNS:localhost,IP:127.0.0.1,IP:127.0.0.2\n");
    // Three steps that build on each other: a self-signed authority, a signing request with the
    // server's key, and the certificate signed from both. -nodes leaves the keys unencrypted, so
    // no passphrase is asked for.
    testsupport::run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", key, "-out", a.ca_file.string(), "-days", "2", "-subj",
                         "/CN=Vantu Lab Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"});
    testsupport::run_ok({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", a.key_file.string(), "-out", csr, "-subj", "/CN=lab"});
    testsupport::run_ok({"openssl", "x509", "-req", "-in", csr, "-CA", a.ca_file.string(), "-CAkey", key,
                         "-CAcreateserial", "-out", a.cert_file.string(), "-days", "2", "-extfile", ext.string()});
    return a;
  }();
  return made;
}

Server::Server(Handler handler, const Authority* tls, const std::string& address) : handler_(std::move(handler)) {
  // TLS writes to a client that hung up would otherwise end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("lab server: bad certificate");
    ssl_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, which lets the system choose a free one; getsockname then reads it back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("lab server: cannot listen on " + address);
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Started last, because the thread uses the listening socket and the TLS context at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined first, so no connection thread can be added after the list is taken below.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard hold(mutex_);
    // The threads are joined without the lock, since serve() needs it to record its request and
    // would otherwise deadlock. A handler that is still blocked holds up the destructor.
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void Server::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The timeout lets the loop notice `stopping_` within about 200 ms.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard hold(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  // A client that falls silent fails its read or write after 20 s, so its thread can end and be
  // joined.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  Conn conn{fd};
  if (ssl_ctx_) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(conn.ssl, fd);
    if (SSL_accept(conn.ssl) != 1) return;
  }
  std::string head;
  char buf[4096];
  // The head may come in pieces. A request body is not waited for, and any part that arrives with
  // the head is ignored.
  while (head.find("\r\n\r\n") == std::string::npos) {
    long n = conn.read(buf, sizeof buf);
    if (n <= 0 || head.size() > 65536) return;
    head.append(buf, static_cast<size_t>(n));
  }
  Request r;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // "/a?b=1" gives path "/a" and query "b=1"; without a '?' the path is the whole target.
  size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == pos || end == std::string::npos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Names are stored in lower case for lookup; a repeated header keeps its last value.
      r.headers[lower(line.substr(0, colon))] = value;
    }
    pos = end + 2;
  }
  r.host = r.headers["host"];
  {
    // Recorded before the handler runs, so a test can see a request whose reply is still held
    // back.
    std::lock_guard hold(mutex_);
    requests_.push_back(r);
  }
  Reply reply = handler_(r);
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason.value_or(reason(reply.status)) + "\r\n";
  out += "Content-Type: " + reply.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  if (!conn.write_all(out)) return;
  // A HEAD reply keeps the Content-Length of the body it leaves out.
  if (r.method != "HEAD") conn.write_all(reply.body);
}

std::vector<Request> Server::requests() const {
  std::lock_guard hold(mutex_);
  return requests_;
}

size_t Server::count(const std::string& path) const {
  std::lock_guard hold(mutex_);
  size_t n = 0;
  // Compares without the query, so "/a?x=1" counts for "/a".
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

// Bound but never listening, so connections are refused, while holding the socket keeps the port
// from going to someone else.
ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the deadline, so it gets at least one try even with a deadline
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void Gate::open() {
  std::lock_guard hold(mutex_);
  // Set under the mutex, so a waiter between its check and its sleep cannot miss the notification.
  open_ = true;
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock hold(mutex_);
  // Gives up after 60 s without saying so, which keeps a forgotten open() from hanging the test
  // for good.
  cv_.wait_for(hold, std::chrono::seconds(60), [&] { return open_; });
}

}  // namespace lab
