/*
 * Sorts what lies under a path into the lists of one Found, which the caller owns and the
 * recursion only appends to. walk() looks at one path and hands a regular file to walk_file() or a
 * folder to walk_dir(), which calls walk() again for each entry that skip_name() lets through. A
 * failure is recorded in Found and the walk goes on with the rest.
 */
#include "library/scanner_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "playlist/open.h"
#include "util/fs.h"
#include "util/path.h"
#include "util/text.h"

namespace library::scanner {

namespace {

constexpr std::string_view MUSIC[] = {"mp3", "m4a", "m4b", "aac", "wav", "aif",
                                      "aiff", "flac", "ogg", "oga", "opus"};
constexpr std::string_view PACKAGES[] = {"app",          "band",          "logicx",
                                         "bundle",       "fcpbundle",     "musiclibrary",
                                         "photoslibrary", "imovielibrary"};

template <size_t N>
bool one_of(const std::string& ext, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), ext) != std::end(list);
}

// Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345. The scan compares this
// for equality with the stored stamp, so other rounding would make unchanged files be read again.
int64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

void walk_file(std::string_view path, const struct stat& st, Found& found) {
  const std::string ext = extension(path);
  if (one_of(ext, MUSIC)) {
    if (util::is_utf8(path))
      found.music.push_back({std::string(path), modified_ms(st), static_cast<int64_t>(st.st_size)});
    else
      found.notes.push_back(util::utf8_lossy(path) + ": unreadable file name");
  } else if (playlist::is_playlist(path)) {
    if (util::is_utf8(path)) found.playlists.emplace_back(path);
  } else if (ext == "m4p") {
    found.notes.push_back(util::utf8_lossy(path) + ": copy-protected");
  } else if (ext == "wma" || ext == "ape") {
    found.notes.push_back(util::utf8_lossy(path) + ": format not supported");
  }
}

void walk_dir(const std::string& dir, Found& found) {
  // The listing is read whole and closed before going deeper, so a deep tree never holds
  // one open folder per level.
  std::vector<std::string> names;
  {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      found.trouble(dir, errno);
      return;
    }
    for (;;) {
      // readdir returns null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      struct dirent* e = readdir(d);
      if (!e) {
        // Names read before the failure are still walked; marking the folder as troubled keeps
        // known tracks missing from the partial list from being deleted.
        if (errno != 0) found.trouble(dir, errno);
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    closedir(d);
  }
  for (const auto& name : names) {
    std::string child = util::paths::join(dir, name);
    if (skip_name(child)) continue;
    walk(child, found);
  }
}

}  // namespace

void Found::trouble(std::string_view path, int err) {
  notes.push_back(util::utf8_lossy(path) + ": " + util::os_error(err));
  troubled.emplace_back(path);
}

void walk(std::string_view path, Found& found) {
  if (path.empty() || util::has_nul(path)) return;
  const std::string p(path);
  struct stat st;
  // lstat describes a link itself, which matches neither branch below; following links could send
  // the recursion round a loop.
  if (lstat(p.c_str(), &st) != 0) {
    // A path that vanished after its folder was listed counts as absent, not troubled, so the scan
    // may drop its track.
    if (errno != ENOENT) found.trouble(p, errno);
    return;
  }
  if (S_ISREG(st.st_mode))
    walk_file(p, st, found);
  else if (S_ISDIR(st.st_mode))
    walk_dir(p, found);
}

std::vector<std::string> music_in(std::string_view folder) {
  Found found;
  walk(folder, found);
  std::vector<std::string> out;
  out.reserve(found.music.size());
  for (auto& m : found.music) out.push_back(std::move(m.path));
  return out;
}

std::string file_name(std::string_view path) {
  return util::utf8_lossy(util::paths::file_name(path).value_or(""));
}

std::string extension(std::string_view path) {
  return util::ascii_lower(util::utf8_lossy(util::paths::extension(path).value_or("")));
}

bool is_music(std::string_view path) { return one_of(extension(path), MUSIC); }

bool skip_name(std::string_view path) {
  auto name = util::paths::file_name(path);
  if (!name) return false;
  if (name->front() == '.') return true;
  // Only the name is judged, so a regular file called "demo.app" is skipped too.
  return one_of(extension(path), PACKAGES);
}

}  // namespace library::scanner
