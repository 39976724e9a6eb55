/*
 * Finds the resource folder by probing the disk: resource_folder asks the kernel where the running
 * executable lies and passes its folder to resource_folder_beside, which tries two places in
 * order.
 */
#include "lib/resources.h"

#include <system_error>

namespace korv_lib {

namespace fs = std::filesystem;

std::optional<fs::path> resource_folder_beside(const fs::path& folder) {
  // With an error code the probes do not throw; a failed probe counts as no folder.
  std::error_code ec;
  if (fs::is_directory(folder / "resources", ec)) return folder / "resources";
  const fs::path shared = folder.parent_path() / "share" / "vantu-radio";
  if (fs::is_directory(shared, ec)) return shared;
  return std::nullopt;
}

std::optional<fs::path> resource_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return resource_folder_beside(exe.parent_path());
}

}  // namespace korv_lib
