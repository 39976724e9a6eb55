// Writing JSON text straight into a string, for large answers that would otherwise be built
// as a JSON value first: the same text the JSON library prints (compact, strings with
// invalid UTF-8 replaced, numbers in its own forms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util::json_text {

// A JSON string literal for `text`.
void append_string(std::string& out, std::string_view text);
void append_int(std::string& out, int64_t value);
void append_uint(std::string& out, uint64_t value);
void append_bool(std::string& out, bool value);
// A number as the JSON library prints it ("5.0", "215.4", "1e+21"); not finite gives null.
void append_double(std::string& out, double value);
void append_null(std::string& out);

template <class T>
void append_opt_int(std::string& out, const std::optional<T>& v) {
  if (v) append_int(out, static_cast<int64_t>(*v));
  else append_null(out);
}

}  // namespace util::json_text
