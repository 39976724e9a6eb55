/*
 * Turns the text of a PLS playlist into songs. Each line is split at its first "=", and the file,
 * title and length values are collected in a map keyed by entry number. Songs are built only after
 * the last line, so the lines of one entry may stand in any order or far apart.
 */
#include "playlist/pls.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "playlist/m3u.h"
#include "util/text.h"

namespace playlist::pls {

namespace {

// An entry number: an optional single "+" and one or more decimal digits that fit 32 bits.
std::optional<uint32_t> entry_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is:
    // 4294967295 is accepted, 4294967296 refused.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::vector<model::Song> parse(std::string_view text, std::string_view base) {
  struct Row {
    std::string file, title, length;
  };
  std::map<uint32_t, Row> rows;
  size_t pos = 0;
  while (pos <= text.size()) {
    // A CRLF pair gives an extra empty line, which has no "=" and is skipped.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = util::ascii_lower(util::trim(line.substr(0, eq)));
    const std::string_view value = util::trim(line.substr(eq + 1));
    for (auto [prefix, slot] : {std::pair{"file", &Row::file}, std::pair{"title", &Row::title},
                                std::pair{"length", &Row::length}}) {
      std::string_view p = prefix;
      if (key.size() <= p.size() || key.compare(0, p.size(), p) != 0) continue;
      auto n = entry_number(std::string_view(key).substr(p.size()));
      if (!n) continue;
      // A repeated key overwrites the earlier value, and "File01" shares a row with "File1".
      rows[*n].*slot = std::string(value);
      break;
    }
  }
  std::vector<model::Song> out;
  for (const auto& [n, row] : rows) {
    if (row.file.empty()) continue;
    out.push_back(m3u::entry(row.file, row.title, base, m3u::parse_number(row.length).value_or(-1)));
  }
  return out;
}

}  // namespace playlist::pls
