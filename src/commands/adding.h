// Commands that put songs into the play queue or play them at once, and the two that read
// a list reference's songs and save the queue as a list.
//
// Every command that changes the queue builds its whole list of songs first, sends one
// queue edit (or `Cmd::Replace`) to the engine and answers at once; names still to be
// read from tags follow in later edits. All but `enqueue_stations` run as tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.h"
#include "commands/saved_lists.h"
#include "util/result.h"

namespace commands {

// The list's songs as rows whose ids are their positions 0, 1, 2, ...
util::Result<nlohmann::json> list_songs(App& app, ListRef list);

class Table;
void register_adding_commands(Table& table);

}  // namespace commands
