#include "util/fs.h"

#include <sys/stat.h>

namespace util {

bool is_existing_file(std::string_view path) {
  if (path.empty() || has_nul(path)) return false;
  std::string p(path);
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace util
