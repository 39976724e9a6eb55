// Path helpers that work on the path's bytes, component by component, without touching the
// file system. Paths are byte strings as the system gives them (they need not be UTF-8).
//
// A path splits into components: a leading root ("/"), a leading "." (only at the very start
// of a relative path), ".." steps and names. Repeated separators, a trailing separator and
// "." anywhere else do not count, so "a//b/", "a/./b" and "a/b" are the same path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util::paths {

enum class Kind { Root, Current, Parent, Name };

struct Component {
  Kind kind;
  std::string_view name;  // the bytes of a Name; "/", "." or ".." for the others
  bool operator==(const Component&) const = default;
};

// The components of a path; the views point into `path`.
std::vector<Component> components(std::string_view path);

// The path written from its components alone: same() paths give equal texts.
std::string canonical(std::string_view path);

// Whether two paths have the same components (compared byte for byte).
bool same(std::string_view a, std::string_view b);

bool is_absolute(std::string_view path);

// The last component when it is a name; none for "", "/", "." and paths ending in "..".
std::optional<std::string_view> file_name(std::string_view path);

// The file name without its last extension. A name without a dot, or one that begins with a
// dot and has no other dot, is its own stem: "a.b.c" -> "a.b", ".hidden" -> ".hidden".
std::optional<std::string_view> file_stem(std::string_view path);

// The text after the last dot of the file name; none when the name has no dot or its only
// dot is the first byte. "a." has the empty extension.
std::optional<std::string_view> extension(std::string_view path);

// The path without its last component (canonical form); none for "" and "/". The parent of
// a plain name is the empty path.
std::optional<std::string> parent(std::string_view path);

// Appends `rest` to `base` with one separator; an absolute `rest` replaces `base`.
std::string join(std::string_view base, std::string_view rest);

// `path` with its file name replaced by `name` (added when the path has no file name).
std::string with_file_name(std::string_view path, std::string_view name);

// Textual folding: "." dropped, ".." removes the last name collected so far (no effect at
// the root or when nothing is collected), repeated and trailing separators dropped.
// Symbolic links are not looked at.
std::string fold(std::string_view path);

// `path` written relative to `folder`: ".." for every component of the folder after the
// leading components both share (compared by kind and exact bytes), then the rest of the
// path, joined with "/". The folder is taken as given, links unresolved.
std::string relative(std::string_view path, std::string_view folder);

}  // namespace util::paths
