// The web client's answer and failure forms against loopback servers: the status's reason
// phrase, failures before and after the answer began, and the https-only option.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "radio/browser_api_http.h"
#include "support/lab_server.h"

namespace http = radio::browser_api::http;

namespace {

// Runs one TLS and one plain server that answer from the same table of replies, so a test can tell
// by the request counts which scheme was used. Tests change options_ before calling fetch(), which
// passes it on as it is at that moment.
class HttpClient : public ::testing::Test {
 protected:
  HttpClient()
      : tls_([this](const lab::Request& r) { return handle(r); }, &lab::test_authority()),
        plain_([this](const lab::Request& r) { return handle(r); }) {
    // The TLS server's certificate comes from the lab's own authority, which the client has to be
    // told about to accept it.
    options_.ca_file = lab::test_authority().ca_file.string();
    // Each entry reads name:port:target host:target port. The address keeps its name and standard
    // port while the connection goes to the lab's loopback port, so no name lookup is needed.
    options_.connect_to = {"api.dir.test:443:127.0.0.1:" + std::to_string(tls_.port()),
                           "api.dir.test:80:127.0.0.1:" + std::to_string(plain_.port())};
    options_.timeout = std::chrono::seconds(30);
  }

  void serve(const std::string& path, lab::Reply reply) {
    std::lock_guard hold(mutex_);
    replies_[path] = std::move(reply);
  }
  lab::Reply handle(const lab::Request& r) {
    std::lock_guard hold(mutex_);
    auto it = replies_.find(r.path);
    return it == replies_.end() ? lab::Reply{404, "none"} : it->second;
  }
  http::Fetched fetch(const std::string& address) { return http::fetch(address, {}, options_); }

  std::mutex mutex_;
  std::map<std::string, lab::Reply> replies_;
  // Both servers follow the mutex and replies that their handlers use, so these are built first
  // and destroyed last.
  lab::Server tls_;
  lab::Server plain_;
  http::Options options_;
};

}  // namespace

TEST_F(HttpClient, StatusTextTakesTheServersPhraseElseTheStandardOneElseTheCode) {
  struct Case {
    int status;
    std::optional<std::string> reason;
    std::string expected;
  } cases[] = {
      {503, std::nullopt, "503 Service Unavailable"},
      {503, "Busy Right Now", "503 Busy Right Now"},
      {503, "", "503 Service Unavailable"},
      {404, "", "404 Not Found"},
      {599, "", "599"},
      {200, "Fine", "200 Fine"},
  };
  for (const auto& c : cases) {
    lab::Reply reply{c.status, "body"};
    // nullopt and "" are different cases: the first leaves the phrase to the lab server, the
    // second makes it send none. For 599 there is no standard phrase to fall back on, so the code
    // stands alone.
    reply.reason = c.reason;
    serve("/s", reply);
    auto fetched = fetch("https://api.dir.test/s");
    auto* response = std::get_if<http::Response>(&fetched);
    // The message reads the Failure alternative, which is valid because it is evaluated only when
    // the Response was not there.
    ASSERT_TRUE(response) << std::get<http::Failure>(fetched).text;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->status_text(), c.expected);
    EXPECT_EQ(response->body, "body");
  }
}

TEST_F(HttpClient, FailuresTellWhetherTheAnswerHadBegun) {
  lab::ClosedPort closed;
  serve("/big", {200, std::string(4096, 'x')});
  serve("/to-closed", {302, "", "text/plain", {{"Location", "https://gone.dir.test/"}}});
  // Gives the name a route to a port where nobody listens, so the failure is a refused connection
  // and not an unknown host.
  options_.connect_to.push_back("gone.dir.test:443:127.0.0.1:" + std::to_string(closed.port()));
  // The limit applies to the whole test, but only the 4096 byte body of /big exceeds it.
  options_.max_body = 1024;

  auto refused = fetch("https://gone.dir.test/");
  ASSERT_TRUE(std::holds_alternative<http::Failure>(refused));
  EXPECT_TRUE(std::get<http::Failure>(refused).before_status);
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(std::get<http::Failure>(refused).text.find("onnect"), std::string::npos);

  // A redirect whose target cannot be reached never gave its final status.
  auto redirected = fetch("https://api.dir.test/to-closed");
  ASSERT_TRUE(std::holds_alternative<http::Failure>(redirected));
  EXPECT_TRUE(std::get<http::Failure>(redirected).before_status);

  auto large = fetch("https://api.dir.test/big");
  ASSERT_TRUE(std::holds_alternative<http::Failure>(large));
  // The status had arrived before the body grew past 1024 bytes, so this failure counts as one
  // after the answer began.
  EXPECT_FALSE(std::get<http::Failure>(large).before_status);
  EXPECT_EQ(std::get<http::Failure>(large).text, "answer larger than 1024 bytes");

  // Without https_only, a plain address and a followed redirect both answer.
  serve("/plain", {200, "plain"});
  serve("/down", {302, "", "text/plain", {{"Location", "http://api.dir.test/plain"}}});
  auto down = fetch("https://api.dir.test/down");
  ASSERT_TRUE(std::holds_alternative<http::Response>(down));
  EXPECT_EQ(std::get<http::Response>(down).body, "plain");
}

TEST_F(HttpClient, HttpsOnlyRefusesPlainAddressesAndRedirects) {
  // Refusing the first address is not enough, since a redirect could still lead to a plain one.
  // /down must therefore fail and /up, which stays on https, must succeed.
  options_.https_only = true;
  serve("/plain", {200, "plain"});
  serve("/secure", {200, "secure"});
  serve("/down", {302, "", "text/plain", {{"Location", "http://api.dir.test/plain"}}});
  serve("/up", {302, "", "text/plain", {{"Location", "https://api.dir.test/secure"}}});

  auto plain = fetch("http://api.dir.test/plain");
  ASSERT_TRUE(std::holds_alternative<http::Failure>(plain));
  EXPECT_TRUE(std::get<http::Failure>(plain).before_status);

  auto down = fetch("https://api.dir.test/down");
  ASSERT_TRUE(std::holds_alternative<http::Failure>(down));
  // The 302 itself was received, yet the flag stays true because the final answer never began.
  EXPECT_TRUE(std::get<http::Failure>(down).before_status);

  auto up = fetch("https://api.dir.test/up");
  ASSERT_TRUE(std::holds_alternative<http::Response>(up)) << std::get<http::Failure>(up).text;
  EXPECT_EQ(std::get<http::Response>(up).body, "secure");

  // Zero requests on the plain server cover both the direct address and the redirect target; the
  // counts below show that the https hops did take place.
  EXPECT_EQ(plain_.requests().size(), 0u);
  EXPECT_EQ(tls_.count("/down"), 1u);
  EXPECT_EQ(tls_.count("/secure"), 1u);
}

TEST_F(HttpClient, ReservedInvalidNamesAreNeverAsked) {
  serve("/feed", {200, "served"});
  // Even a route to a live server is not taken.
  options_.connect_to.push_back("feed.invalid:80:127.0.0.1:" + std::to_string(plain_.port()));
  auto fetched = fetch("http://feed.invalid/feed");
  ASSERT_TRUE(std::holds_alternative<http::Failure>(fetched));
  EXPECT_TRUE(std::get<http::Failure>(fetched).before_status);
  // The text is the one an ordinary failed name lookup gives, so callers need no separate case for
  // it.
  EXPECT_EQ(std::get<http::Failure>(fetched).text, "Could not resolve host: feed.invalid");
  EXPECT_EQ(plain_.count("/feed"), 0u);
}
