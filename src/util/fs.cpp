#include "util/fs.h"

#include <sys/stat.h>

namespace util {

namespace {

bool stat_mode(std::string_view path, mode_t& mode) {
  if (path.empty() || has_nul(path)) return false;
  std::string p(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

}  // namespace

bool is_existing_file(std::string_view path) {
  mode_t mode;
  return stat_mode(path, mode) && S_ISREG(mode);
}

bool is_existing_dir(std::string_view path) {
  mode_t mode;
  return stat_mode(path, mode) && S_ISDIR(mode);
}

}  // namespace util
