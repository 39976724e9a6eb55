/*
 * Turns the text of a drop into local paths: uri_list_paths cuts it into lines and hands each
 * candidate to local_path, which accepts or rejects one URI by itself. A rejected line is skipped
 * without stopping the rest, so the result may be empty.
 */
#include "lib/drops.h"

#include <optional>

#include "playlist/m3u.h"
#include "util/fs.h"
#include "util/text.h"

namespace korv_lib {

namespace {

// Lowers only `text`, so `prefix` must already be lower case.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::ascii_lower(text.substr(0, prefix.size())) == prefix;
}

std::optional<std::string> local_path(std::string_view uri) {
  if (!starts_with_ci(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && util::ascii_lower(host) != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Cut before decoding, so an escaped "%23" stays part of the file name: "/a%23b?x" gives "/a#b".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path = playlist::m3u::percent_decode(rest);
  if (util::has_nul(path)) return std::nullopt;
  return path;
}

}  // namespace

std::vector<std::string> uri_list_paths(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = util::trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path(line)) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace korv_lib
