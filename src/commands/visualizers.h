// The visualizer commands and the two package folders they and the "vis" scheme use.
#pragma once

#include <filesystem>
#include <vector>

#include "lib/schemes.h"
#include "util/result.h"
#include "visualizers/catalog.h"
#include "visualizers/visualizers.h"

namespace settings {
class Settings;
}

namespace commands {

class App;
class Table;

struct VisDirs {
  // The resource folder's "visualizers" ("visualizers" relative to the working folder
  // when the resource folder is not known).
  std::filesystem::path builtin;
  // The data folder's "visualizers"; empty (listing nothing) when there is no data folder.
  std::filesystem::path user;
};
VisDirs vis_dirs(App& app);

// The "vis" scheme's lookup over the folders: each call lists them afresh and resolves
// the decoded path with `visualizers::file`.
korv_lib::schemes::VisResolve vis_resolver(VisDirs dirs);

// The build's catalog address with the real client: the managed state "visualizers".
visualizers::Source default_vis_source();

// "visualizers_list": the installed visualizers of both folders.
std::vector<visualizers::Installed> visualizers_list(App& app);

// "visualizers_refresh": a refresh against the source's catalog; on success the Unix time
// (whole seconds, 0 before 1970) goes to "visualizersChecked" (a failure to store it is
// ignored). Blocking (the pool).
util::Result<visualizers::Refreshed> visualizers_refresh(App& app, settings::Settings& settings,
                                                         const visualizers::Source& source);

// "visualizers_list" (main), "visualizers_refresh" (pool).
void register_visualizer_commands(Table& table);

}  // namespace commands
