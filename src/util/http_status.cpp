/*
 * Words an HTTP status for messages, taking the standard phrase from a fixed table when the server
 * sent none.
 */
#include "util/http_status.h"

namespace util {

std::string_view reason_phrase(long code) {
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
    if (p.code == code) return p.phrase;
  return {};
}

std::string status_text(long code, std::string_view reason) {
  std::string text = std::to_string(code);
  // With 404 and an empty reason the table gives "Not Found", so the text is "404 Not Found"; with
  // 299 the table gives nothing either, and the text stays "299" with no trailing space.
  std::string_view phrase = reason.empty() ? reason_phrase(code) : reason;
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

}  // namespace util
