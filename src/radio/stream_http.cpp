#include "radio/stream_http.h"

#include <mutex>

#include "radio/stream.h"

namespace radio::stream {

CurlHandle::CurlHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  h_ = curl_easy_init();
  if (!h_) throw Error("could not create the HTTP client");
  curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(h_, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h_, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
}

std::string CurlHandle::error_text(CURLcode code) const {
  std::string text = curl_easy_strerror(code);
  std::string detail = errbuf_;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  // curl's detail often ends with the code's own text ("Failed to connect to h port 80 after
  // 0 ms: Couldn't connect to server"); each text is given once.
  const std::string tail = ": " + text;
  if (detail.size() > tail.size() && detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0)
    detail.resize(detail.size() - tail.size());
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

}  // namespace radio::stream
