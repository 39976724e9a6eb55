// Reading JSON text while refusing a key given twice in one object, which a parsed value
// has already lost (nlohmann keeps the last one silently).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util::json_strict {

// A text that is not JSON, or a checked key given twice; what() is the parser's message
// or "duplicate field `{}`".
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The field a key of an object at `depth` fills (0: the text's own value; 1: the values
// inside it; ...), or "" for a key that is not checked. Two keys naming the same field
// clash, so aliases can share one field.
using FieldOf = std::function<std::string_view(int depth, std::string_view key)>;

// Parses the whole text; throws Error.
nlohmann::json parse(std::string_view text, const FieldOf& field_of);

}  // namespace util::json_strict
