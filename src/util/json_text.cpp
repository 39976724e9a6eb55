/*
 * Appends JSON values to the caller's string without clearing it, so consecutive calls build one
 * document; commas, colons and brackets are left to the caller. Valid strings and integers are
 * written directly, while doubles and invalid UTF-8 go through nlohmann's dump.
 */
#include "util/json_text.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace util::json_text {

void append_string(std::string& out, std::string_view text) {
  if (!is_utf8(text)) {
    // The library's own replacement of invalid sequences, so the text stays the same.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the stretch that needs no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the unescaped stretch in one append and restarts after this byte: for a"b the "a"
    // goes out first, then the escape, and "b" waits for the next flush.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_int(std::string& out, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so it fits; to_chars writes no
  // NUL, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_double(std::string& out, double value) { out += nlohmann::json(value).dump(); }

void append_null(std::string& out) { out += "null"; }

}  // namespace util::json_text
