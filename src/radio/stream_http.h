// libcurl set-up shared by station streams and HLS: one easy handle per client, http and
// https only (redirects included), a redirect limit, our User-Agent.
#pragma once

#include <curl/curl.h>

#include <string>

namespace radio::stream {

inline constexpr const char* USER_AGENT = "VantuRadio/1.0.9";
inline constexpr long MAX_REDIRECTS = 10;

// An owned curl easy handle with its error buffer.
class CurlHandle {
 public:
  CurlHandle();  // throws Error when curl cannot make a handle
  ~CurlHandle() {
    if (h_) curl_easy_cleanup(h_);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* get() const { return h_; }
  // The error's text followed by curl's detail, as "Couldn't connect to server: Failed to
  // connect to 127.0.0.1 port 9: Connection refused".
  std::string error_text(CURLcode code) const;
  void clear_error() { errbuf_[0] = 0; }

 private:
  CURL* h_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace radio::stream
