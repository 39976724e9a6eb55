// The one JSON reader for outside text (settings, station records, the directory's
// answers and cache, command arguments): nlohmann's parser behind a depth bound. Parsing
// itself does not recurse, but copying, dumping and comparing a value do, so a value
// nested tens of thousands of levels deep would overflow the stack later; such text reads
// as text that does not parse.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace util::json {

// Arrays and objects nest at most this deep in anything read.
constexpr size_t MAX_DEPTH = 512;

// Whether JSON text nests arrays and objects deeper than `limit` (brackets inside
// strings do not count). Text that is not JSON may give either answer; the parser then
// refuses it anyway.
bool too_deep(std::string_view text, size_t limit = MAX_DEPTH);

// Thrown by `parse` for text that nests too deep: a json::parse_error, so callers that
// catch the parser's errors catch it too. Its what() reads "nested more than 512 levels".
nlohmann::json::parse_error depth_error(size_t limit = MAX_DEPTH);

// Parses the whole text (white space only after the value). Throws
// nlohmann::json::exception for text that does not parse or nests too deep. A callback,
// when given, is nlohmann's parser callback.
nlohmann::json parse(std::string_view text, const nlohmann::json::parser_callback_t& callback = nullptr);
nlohmann::ordered_json parse_ordered(std::string_view text);

// The same without exceptions: a discarded value (is_discarded()) for either failure.
nlohmann::json parse_or_discarded(std::string_view text);

}  // namespace util::json
