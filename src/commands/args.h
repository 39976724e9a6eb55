// Strict reading of JSON values into command arguments and records.
//
// nlohmann's own conversions turn -1 into a huge unsigned number and 2.5 into 2; this
// reader refuses both, refuses numbers outside the type's range and strings for numbers,
// and accepts integers for floats. A failure throws ArgError with a description of the
// mismatch, which the dispatcher puts after "invalid args `key` for command `name`: ".
//
// Built in: bool, std::string, nlohmann::json (anything, null included), int32_t,
// uint32_t, int64_t, uint64_t (size_t is the same type here), float, double,
// std::optional<T> (null means absent), std::vector<T>.
//
// A record or enumeration of another module gets a reader by specialising FromJson:
//
//   template <> struct commands::FromJson<audio::eq::Preset> {
//     static audio::eq::Preset read(const nlohmann::json& v) {
//       commands::expect_object(v, "a preset");
//       audio::eq::Preset p;
//       p.name = commands::field<std::string>(v, "name");          // required
//       p.preamp = commands::field<float>(v, "preamp");
//       p.builtin = commands::field<std::optional<bool>>(v, "builtin").value_or(false);
//       return p;
//     }
//   };
//
// and an enumeration read from strings can use `commands::one_of(v, {"off", "all", "one"})`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace commands {

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T, class Enable = void>
struct FromJson;  // specialise for records and enumerations

// Reads a value of type T; throws ArgError.
template <class T>
T read(const nlohmann::json& v) {
  return FromJson<T>::read(v);
}

// A short description of a JSON value for mismatch texts: `string "7"`, `integer -1`, ...
std::string describe(const nlohmann::json& v);
// Throws "invalid type: {describe(v)}, expected {expected}".
[[noreturn]] void type_error(const nlohmann::json& v, std::string_view expected);
// Throws unless v is an object.
void expect_object(const nlohmann::json& v, std::string_view expected);
// Index of v among the allowed strings; throws otherwise ("unknown variant ...").
size_t one_of(const nlohmann::json& v, std::initializer_list<std::string_view> allowed);

// A field of a record: required unless T is std::optional (absent or null gives nullopt).
template <class T>
T field(const nlohmann::json& object, std::string_view name);

namespace detail {
int64_t read_signed(const nlohmann::json& v, int64_t min, int64_t max, std::string_view what);
uint64_t read_unsigned(const nlohmann::json& v, uint64_t max, std::string_view what);
double read_float(const nlohmann::json& v, bool single);
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <>
struct FromJson<bool> {
  static bool read(const nlohmann::json& v) {
    if (!v.is_boolean()) type_error(v, "a boolean");
    return v.get<bool>();
  }
};
template <>
struct FromJson<std::string> {
  static std::string read(const nlohmann::json& v) {
    if (!v.is_string()) type_error(v, "a string");
    return v.get<std::string>();
  }
};
template <>
struct FromJson<nlohmann::json> {
  static nlohmann::json read(const nlohmann::json& v) { return v; }
};
template <>
struct FromJson<int32_t> {
  static int32_t read(const nlohmann::json& v) {
    return static_cast<int32_t>(detail::read_signed(v, INT32_MIN, INT32_MAX, "a signed 32-bit integer"));
  }
};
template <>
struct FromJson<int64_t> {
  static int64_t read(const nlohmann::json& v) {
    return detail::read_signed(v, INT64_MIN, INT64_MAX, "a signed 64-bit integer");
  }
};
template <>
struct FromJson<uint32_t> {
  static uint32_t read(const nlohmann::json& v) {
    return static_cast<uint32_t>(detail::read_unsigned(v, UINT32_MAX, "an unsigned 32-bit integer"));
  }
};
template <>
struct FromJson<uint64_t> {
  static uint64_t read(const nlohmann::json& v) {
    return detail::read_unsigned(v, UINT64_MAX, "an unsigned 64-bit integer");
  }
};
template <>
struct FromJson<float> {
  static float read(const nlohmann::json& v) { return static_cast<float>(detail::read_float(v, true)); }
};
template <>
struct FromJson<double> {
  static double read(const nlohmann::json& v) { return detail::read_float(v, false); }
};
template <class T>
struct FromJson<std::optional<T>> {
  static std::optional<T> read(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return FromJson<T>::read(v);
  }
};
template <class T>
struct FromJson<std::vector<T>> {
  static std::vector<T> read(const nlohmann::json& v) {
    if (!v.is_array()) type_error(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(FromJson<T>::read(item));
    return out;
  }
};

template <class T>
T field(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) {
    if constexpr (detail::is_optional<T>::value) {
      return std::nullopt;
    } else {
      throw ArgError("missing field `" + std::string(name) + "`");
    }
  }
  return FromJson<T>::read(*it);
}

}  // namespace commands
