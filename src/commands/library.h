// The library's commands: adding and removing folders, rescanning and hiding tracks (each
// only queues a job for the library worker and returns at once; the outcome reaches the
// front end with the next "library" events), the status, the track list, and showing a
// track's file in the file manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/table.h"
#include "library/library.h"
#include "util/result.h"

namespace commands {

class App;
class Table;

// The job commands never fail: a job sent after the worker ended is dropped.
void library_add(library::Library& library, std::vector<std::string> folders);
void library_remove(library::Library& library, std::string folder);
void library_rescan(library::Library& library);
void library_hide(library::Library& library, std::vector<int64_t> ids);
library::Status library_status(library::Library& library);
// The tracks that are not hidden; throws "library database: {}".
commands::JsonText library_tracks(library::Library& library);
// "that song is no longer in the library" for an id without a row; "that file is not
// there any more" when its file is missing; throws "library database: {}".
util::Result<void> reveal_track(App& app, library::Library& library, int64_t id);

// "library_add", "library_remove", "library_rescan", "library_hide", "library_status",
// "library_tracks", "reveal_track".
void register_library_commands(Table& table);

}  // namespace commands
