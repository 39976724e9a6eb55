/*
 * Measures how deep the brackets of a text nest in one scan without recursion, and passes the text
 * to nlohmann's parser only when the bound holds. The entry points differ in how a refusal comes
 * back: two throw the parser's own error type, one returns a discarded value.
 */
#include "util/json.h"

#include <string>

namespace util::json {

bool too_deep(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Without this skip the quote in "a\"[" would end the string, and the bracket after it
        // would count.
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a depth above zero keeps a stray closing bracket from wrapping the unsigned
      // counter.
      --depth;
    }
  }
  return false;
}

nlohmann::json::parse_error depth_error(size_t limit) {
  return nlohmann::json::parse_error::create(
      101, 0, "syntax error: nested more than " + std::to_string(limit) + " levels", nullptr);
}

nlohmann::json parse(std::string_view text, const nlohmann::json::parser_callback_t& callback) {
  if (too_deep(text)) throw depth_error();
  return nlohmann::json::parse(text.begin(), text.end(), callback);
}

nlohmann::ordered_json parse_ordered(std::string_view text) {
  if (too_deep(text)) throw depth_error();
  return nlohmann::ordered_json::parse(text.begin(), text.end());
}

nlohmann::json parse_or_discarded(std::string_view text) {
  if (too_deep(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace util::json
