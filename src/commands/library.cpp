/*
 * Passes the front end's library commands on to the Library object. Changes are sent as jobs and
 * give the caller no result, while the status, the track list and the path lookup are answered
 * directly from the library. Registration puts the track list and the file lookup on tasks and the
 * rest on the main thread.
 */
#include "commands/library.h"

#include "commands/table.h"
#include "platform/launch.h"

namespace commands {

using library::Job;
using library::Library;

void library_add(Library& library, std::vector<std::string> folders) {
  library.send(Job{Job::Add{{folders.begin(), folders.end()}}});
}

void library_remove(Library& library, std::string folder) { library.send(Job{Job::Remove{folder}}); }

void library_rescan(Library& library) { library.send(Job{Job::Rescan{}}); }

void library_hide(Library& library, std::vector<int64_t> ids) { library.send(Job{Job::Hide{std::move(ids)}}); }

library::Status library_status(Library& library) { return library.status(); }

commands::JsonText library_tracks(Library& library) { return {library.tracks_text()}; }

util::Result<void> reveal_track(App& app, Library& library, int64_t id) {
  // The lookup takes a list of ids, so a single id gives at most one useful path. An empty answer
  // must be caught before front() is called on it.
  const auto paths = library.paths({id});
  if (paths.empty()) return util::Err{"that song is no longer in the library"};
  return platform::reveal(app.launcher(), paths.front());
}

void register_library_commands(Table& t) {
  t.main("library_add", library_add, state<Library>("library"), arg<std::vector<std::string>>("folders"));
  t.main("library_remove", library_remove, state<Library>("library"), arg<std::string>("folder"));
  t.main("library_rescan", library_rescan, state<Library>("library"));
  t.main("library_hide", library_hide, state<Library>("library"), arg<std::vector<int64_t>>("ids"));
  t.main("library_status", library_status, state<Library>("library"));
  t.task("library_tracks", library_tracks, state<Library>("library"));
  t.task("reveal_track", reveal_track, app(), state<Library>("library"), arg<int64_t>("id"));
}

}  // namespace commands
