// Files dropped from other programs: the local paths of a text/uri-list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korv_lib {

// The local paths of a text/uri-list (one URI a line, CR LF or LF; "#" lines are comments),
// in order. A file: URI with an empty or "localhost" host ("file:///a", "file://localhost/a",
// "file:/a") gives its path, percent-decoded (invalid UTF-8 replaced by U+FFFD) and cut at
// "?" or "#". Left out: other schemes, other hosts, and paths that decode to a NUL or are
// not absolute.
std::vector<std::string> uri_list_paths(std::string_view text);

}  // namespace korv_lib
