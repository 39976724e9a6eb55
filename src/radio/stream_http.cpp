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
  if (!detail.empty() && detail != text) text += ": " + detail;
  return text;
}

std::string status_text(long code, const std::string& reason) {
  if (!reason.empty()) return std::to_string(code) + " " + reason;
  static const struct {
    long code;
    const char* phrase;
  } PHRASES[] = {{200, "OK"}, {204, "No Content"}, {301, "Moved Permanently"}, {302, "Found"},
                 {303, "See Other"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
                 {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
                 {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"},
                 {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
                 {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  for (const auto& p : PHRASES)
    if (p.code == code) return std::to_string(code) + " " + p.phrase;
  return std::to_string(code);
}

}  // namespace radio::stream
