/*
 * Finds the built-in and user visualizer folders and serves three users from them: the scheme
 * lookup, the installed list and the catalog refresh. The list and the refresh work out the
 * folders on each call, while the resolver keeps the pair it was given. A successful refresh also
 * records its time in the settings.
 */
#include "commands/visualizers.h"

#include <chrono>

#include "commands/table.h"
#include "lib/hosts.h"
#include "lib/resources.h"
#include "lib/setup.h"
#include "settings/settings.h"

namespace commands {

VisDirs vis_dirs(App&) {
  VisDirs dirs;
  const auto resources = korv_lib::resource_folder();
  dirs.builtin = resources ? *resources / "visualizers" : std::filesystem::path("visualizers");
  if (auto data = korv_lib::data_folder()) dirs.user = *data / "visualizers";
  return dirs;
}

korv_lib::schemes::VisResolve vis_resolver(VisDirs dirs) {
  // The closure owns its copy of the folders, so it can outlive the caller. It rereads them on
  // each lookup, so a package added by a refresh is found without a new resolver.
  return [dirs = std::move(dirs)](std::string_view decoded) -> std::optional<korv_lib::schemes::VisFile> {
    auto found = visualizers::file(visualizers::list(dirs.builtin, dirs.user), decoded);
    if (!found) return std::nullopt;
    return korv_lib::schemes::VisFile{std::move(found->folder), std::move(found->path), std::move(found->mime)};
  };
}

visualizers::Source default_vis_source() { return {std::string(korv_lib::hosts::VIS_CATALOG), {}}; }

std::vector<visualizers::Installed> visualizers_list(App& app) {
  const VisDirs dirs = vis_dirs(app);
  return visualizers::list(dirs.builtin, dirs.user);
}

util::Result<visualizers::Refreshed> visualizers_refresh(App& app, settings::Settings& settings,
                                                         const visualizers::Source& source) {
  const VisDirs dirs = vis_dirs(app);
  auto refreshed = visualizers::refresh(source.catalog, dirs.builtin, dirs.user, source.http);
  // A failed refresh leaves the stored time as it was.
  if (!refreshed) return refreshed;
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  (void)settings.set("visualizersChecked", now > 0 ? int64_t(now) : int64_t(0));  // a failure to store is ignored
  return refreshed;
}

void register_visualizer_commands(Table& t) {
  t.main("visualizers_list", visualizers_list, app());
  // The refresh may wait on the network, so it runs on the pool and not on the main thread.
  t.pool("visualizers_refresh", visualizers_refresh, app(), state<settings::Settings>("settings"),
         state<visualizers::Source>("visualizers"));
}

}  // namespace commands
