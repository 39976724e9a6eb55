// File-system helpers that never hand a truncated path to the system.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Whether the path names an existing regular file, following symbolic links. A path that
// contains a NUL byte names nothing (the system would read it cut short), so it is false.
bool is_existing_file(std::string_view path);

// Whether the path names an existing folder, following symbolic links; false with NUL.
bool is_existing_dir(std::string_view path);

// Whether the path contains a NUL byte.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace util
