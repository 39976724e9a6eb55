// A small HTTP/1.1 server on a loopback address for tests of our HTTP clients, plain or
// over TLS with a certificate from a test authority made by the openssl tool.
//
//   auto ca = lab::test_authority();            // made once per process
//   lab::Server server([](const lab::Request& r) { return lab::Reply{200, "[]"}; }, &ca);
//   options.connect_to = {"m1.dir.test:443:127.0.0.1:" + std::to_string(server.port())};
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lab {

// A test authority and one server certificate for "*.dir.test", "localhost" and the
// loopback addresses 127.0.0.1 and 127.0.0.2.
struct Authority {
  std::filesystem::path ca_file;    // the authority's certificate (PEM)
  std::filesystem::path cert_file;  // the server's certificate (PEM)
  std::filesystem::path key_file;   // the server's key (PEM)
};
// Made on first use (throws when openssl fails) and kept for the process.
const Authority& test_authority();

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;  // without "?"
  std::string host;   // the Host header
  std::map<std::string, std::string> headers;  // names lower-cased
};

struct Reply {
  Reply(int status = 200, std::string body = "", std::string content_type = "application/json",
        std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), content_type(std::move(content_type)), headers(std::move(headers)) {}
  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // The status line's reason phrase; none: the standard phrase ("Status" for codes
  // without one). An empty text sends the status line without a phrase.
  std::optional<std::string> reason;
};

using Handler = std::function<Reply(const Request&)>;

class Server {
 public:
  // Listens on `address` (port chosen by the system); TLS when `tls` is given.
  Server(Handler handler, const Authority* tls = nullptr, const std::string& address = "127.0.0.1");
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // Every request answered or being answered so far, in arrival order.
  std::vector<Request> requests() const;
  size_t count(const std::string& path) const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
};

// A port on 127.0.0.1 that refuses connections: bound (so nobody else takes it) but never
// listening, for as long as the object lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Polls the predicate every 10 ms; false when it still fails after the deadline.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A gate that handlers can wait on until the test opens it.
class Gate {
 public:
  void open();
  // Waits until open (or 60 s passed).
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace lab
