// The two ways songs reach the queue from outside it: paths the user dropped or picked
// (`gather`) and a list reference of the library view (`load_list`). Both run on command
// tasks: they walk folders, read playlist files and ask the library database.
#pragma once

#include <string>
#include <vector>

#include "commands/app.h"
#include "commands/names.h"
#include "commands/saved_lists.h"
#include "playlist/model.h"
#include "util/result.h"

namespace commands {

struct Gathered {
  std::vector<playlist::model::Song> songs;  // never empty
  NameReading names;                         // to start once the songs were sent
};

// Expands the paths (folders, playlist files, music files) into songs and learns the
// names the library knows. Fails with the first playlist's error text when no song was
// found, or "No music found there" when there was no playlist problem either; problems
// of other paths are dropped when at least one song was found.
util::Result<Gathered> gather(App& app, const std::vector<std::string>& paths);

// The songs of a saved list (in position order, files that are gone marked missing) or
// of a playlist file (with the names the library knows; a library failure is ignored).
// Fails with the library's or the playlist reader's text. Reads no tags.
util::Result<std::vector<playlist::model::Song>> load_list(App& app, const ListRef& list);

// The managed library, or throws naming it (the dispatcher answers the text).
library::Library& need_library(App& app);

}  // namespace commands
