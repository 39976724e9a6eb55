// The program's resource folder: the files it carries beside its executable (the built-in
// skin "skins/korv-default", the built-in visualizers "visualizers").
#pragma once

#include <filesystem>
#include <optional>

namespace korv_lib {

// "<folder>/resources" when that folder exists (the build tree writes it there), else
// "<folder>/../share/vantu-radio" when that exists (an installed program), else none.
std::optional<std::filesystem::path> resource_folder_beside(const std::filesystem::path& executable_folder);

// The same for the folder of the running executable; none when it cannot be determined.
// Callers then use their paths relative to the working folder.
std::optional<std::filesystem::path> resource_folder();

}  // namespace korv_lib
