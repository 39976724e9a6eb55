/*
 * Splits a path at its slashes into typed components and rebuilds texts from them. The comparing,
 * naming and relative helpers go through components(), so they agree on which paths are equal,
 * while fold() does its own split because it resolves "..". Names are views into the caller's
 * path, so those returned by file_name(), file_stem() and extension() last only as long as its
 * bytes do.
 */
#include "util/path.h"

namespace util::paths {

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  const bool root = is_absolute(path);
  if (root) out.push_back({Kind::Root, "/"});
  size_t pos = 0;
  // The bound includes path.size(), so an empty path or a trailing slash yields one more empty
  // segment, which is dropped: "a//b/" splits into "a", "", "b" and "" and keeps two names.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(pos, end - pos);
    if (seg == ".") {
      // Only a "." that opens a relative path is kept.
      if (pos == 0) out.push_back({Kind::Current, "."});
    } else if (seg == "..") {
      // Kept rather than resolved, as "a/.." need not lead back to the start when "a" is a link.
      out.push_back({Kind::Parent, ".."});
    } else if (!seg.empty()) {
      out.push_back({Kind::Name, seg});
    }
    pos = end + 1;
  }
  return out;
}

namespace {

std::string write(const std::vector<Component>& comps, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    const Component& c = comps[i];
    // A root discards what was written before it, so relative() of "/a" from the folder "b" gives
    // "/a", not "../a".
    if (c.kind == Kind::Root) {
      out.clear();
      out.push_back('/');
      continue;
    }
    // After a root the slash is already there: "/" and "a" must not become "//a".
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(c.name);
  }
  return out;
}

// Splits a file name at its last dot as stem and extension.
std::pair<std::string_view, std::optional<std::string_view>> split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot at the very start marks a hidden name, not an extension, so ".hidden" stays whole while
  // ".a.b" splits into ".a" and "b".
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string canonical(std::string_view path) {
  auto comps = components(path);
  return write(comps, comps.size());
}

bool same(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string_view> file_name(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind != Kind::Name) return std::nullopt;
  return comps.back().name;
}

std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return split_name(*name).first;
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  return split_name(*name).second;
}

std::optional<std::string> parent(std::string_view path) {
  auto comps = components(path);
  if (comps.empty() || comps.back().kind == Kind::Root) return std::nullopt;
  return write(comps, comps.size() - 1);
}

std::string join(std::string_view base, std::string_view rest) {
  if (is_absolute(rest) || base.empty()) return std::string(rest);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out.append(rest);
  return out;
}

std::string with_file_name(std::string_view path, std::string_view name) {
  // "a/b.txt" with "c.txt" gives "a/c.txt"; "a/.." has no file name, so it is kept whole and gives
  // "a/../c.txt".
  std::string base = file_name(path) ? parent(path).value_or("") : std::string(path);
  return join(base, name);
}

std::string fold(std::string_view path) {
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(pos, end - pos);
    if (seg == "..") {
      // "a/../../b" folds to "b": the second ".." finds nothing to remove and leaves no trace.
      if (!names.empty()) names.pop_back();
    } else if (!seg.empty() && seg != ".") {
      names.push_back(seg);
    }
    pos = end + 1;
  }
  std::string out;
  if (is_absolute(path)) out.push_back('/');
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    out.append(names[i]);
  }
  return out;
}

std::string relative(std::string_view path, std::string_view folder) {
  auto p = components(path);
  auto f = components(folder);
  size_t common = 0;
  while (common < p.size() && common < f.size() && p[common] == f[common]) ++common;
  std::vector<Component> rest;
  // For "a/b/c" from "a/x" one component is shared, the folder's "x" costs one "..", and the
  // result is "../b/c"; equal paths give an empty text.
  for (size_t i = common; i < f.size(); ++i) rest.push_back({Kind::Parent, ".."});
  for (size_t i = common; i < p.size(); ++i) rest.push_back(p[i]);
  return write(rest, rest.size());
}

}  // namespace util::paths
