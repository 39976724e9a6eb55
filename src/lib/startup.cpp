#include "lib/startup.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace korv_lib {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// For a number that overflowed or underflowed a float: whether it was too large (as
// opposed to too small). `digits` is the text after any sign.
bool overflowed(std::string_view digits) {
  auto e = digits.find_first_of("eE");
  if (e != std::string_view::npos) {
    return !(e + 1 < digits.size() && digits[e + 1] == '-');
  }
  // No exponent: too small only when every digit before the point is zero.
  for (char c : digits) {
    if (c == '.') return false;
    if (c != '0') return true;
  }
  return false;
}

}  // namespace

std::optional<float> parse_test_volume(std::string_view text) {
  // std::from_chars takes no '+', but a number may carry one.
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  float value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = overflowed(body) ? std::numeric_limits<float>::infinity() : 0.0f;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (std::isnan(value)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::string_view> address_path(std::string_view address) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'
  size_t colon = 0;
  if (address.empty() || !is_ascii_alpha(address[0])) return std::nullopt;
  while (colon < address.size() && address[colon] != ':') {
    char c = address[colon];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
    ++colon;
  }
  if (colon == address.size()) return std::nullopt;
  std::string_view rest = address.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    // The authority runs to the first '/', '?' or '#'.
    size_t end = rest.find_first_of("/?#", 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

std::optional<std::string> pick_link(const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    auto path = address_path(address);
    if (path && path->substr(0, 3) == "/s/") return address;
  }
  return std::nullopt;
}

}  // namespace korv_lib
