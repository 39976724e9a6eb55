/*
 * Checks a JSON value's kind and range before converting it, and throws ArgError with a
 * description of the value when either is wrong. The templates in the header pass in the limits
 * and the wording of what was expected.
 */
#include "commands/args.h"

#include <cfloat>
#include <cmath>

namespace commands {

using nlohmann::json;

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

void type_error(const json& v, std::string_view expected) {
  throw ArgError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

void expect_object(const json& v, std::string_view expected) {
  if (!v.is_object()) type_error(v, expected);
}

// The answer is the position in `allowed`, so the caller's order carries the meaning: with "off",
// "all", "one", the text "all" gives 1. The comparison is case-sensitive.
size_t one_of(const json& v, std::initializer_list<std::string_view> allowed) {
  std::string list;
  for (auto name : allowed) list += (list.empty() ? "`" : ", `") + std::string(name) + "`";
  if (!v.is_string()) type_error(v, "one of " + list);
  const auto& text = v.get_ref<const std::string&>();
  size_t i = 0;
  for (auto name : allowed) {
    if (text == name) return i;
    ++i;
  }
  throw ArgError("unknown variant `" + text + "`, expected one of " + list);
}

namespace detail {

int64_t read_signed(const json& v, int64_t min, int64_t max, std::string_view what) {
  // Has to come first, since is_number_integer is also true for unsigned values. Comparing as
  // unsigned keeps large numbers from wrapping negative: 3000000000 exceeds the 32-bit limit
  // 2147483647 and is refused. `min` is not looked at here, so it must not be above zero.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) throw ArgError("invalid value: " + describe(v) + ", expected " + std::string(what));
    return static_cast<int64_t>(u);
  }
  if (!v.is_number_integer()) type_error(v, what);
  int64_t i = v.get<int64_t>();
  if (i < min || i > max) throw ArgError("invalid value: " + describe(v) + ", expected " + std::string(what));
  return i;
}

uint64_t read_unsigned(const json& v, uint64_t max, std::string_view what) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > max) throw ArgError("invalid value: " + describe(v) + ", expected " + std::string(what));
    return u;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    // The sign is tested before the cast; otherwise -1 would become 18446744073709551615 and pass
    // the 64-bit limit.
    if (i < 0 || static_cast<uint64_t>(i) > max)
      throw ArgError("invalid value: " + describe(v) + ", expected " + std::string(what));
    return static_cast<uint64_t>(i);
  }
  type_error(v, what);
}

double read_float(const json& v, bool single) {
  const char* what = single ? "a 32-bit float" : "a 64-bit float";
  if (!v.is_number()) type_error(v, what);
  double d = v.get<double>();
  // Refuses finite numbers that a float cannot hold, such as 1e39, before the caller narrows the
  // result. Infinities and NaN skip this check, and precision lost in narrowing is no error.
  if (single && std::isfinite(d) && std::fabs(d) > FLT_MAX)
    throw ArgError("invalid value: " + describe(v) + ", expected " + std::string(what));
  return d;
}

}  // namespace detail
}  // namespace commands
