// Commands that put songs into the play queue or play them at once, and the two that read
// a list reference's songs and save the queue as a list.
//
// Every command that changes the queue builds its whole list of songs first, sends one
// queue edit (or `Cmd::Replace`) to the engine and answers at once; names still to be
// read from tags follow in later edits, started only after that edit or replacement was
// sent. All but `enqueue_stations` run as tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.h"
#include "commands/table.h"
#include "commands/saved_lists.h"
#include "playlist/model.h"
#include "radio/browser_api.h"
#include "util/result.h"

namespace audio::engine {
class Engine;
}

namespace commands {

using audio::engine::Engine;

// Dropped or picked paths, inserted before the entry at `at` (the end when absent or past
// it). The gathering's error ("No music found there", a playlist's text) is the answer.
util::Result<void> queue_add(App& app, std::vector<std::string> paths, std::optional<uint64_t> at);
// Library tracks in the order of the ids (unknown ids left out), at the end.
void enqueue_tracks(Engine& engine, library::Library& library, std::vector<int64_t> ids);
// A saved list or playlist file, whole or the songs at the positions in the order given
// (positions past the end skipped, repeats copied), at the end.
util::Result<void> list_enqueue(App& app, ListRef list, std::optional<std::vector<uint64_t>> positions);
// One radio song per station (its resolved address when known), at the end.
void enqueue_stations(Engine& engine, std::vector<radio::browser_api::Station> stations);

// Replace the queue and play from `start` (nothing plays when it is past the end).
void play_tracks(Engine& engine, library::Library& library, std::vector<int64_t> ids, uint64_t start);
util::Result<void> play_files(App& app, std::vector<std::string> paths);
util::Result<void> list_play(App& app, ListRef list, uint64_t start);

// The list's songs as rows whose ids are their positions 0, 1, 2, ..., as the JSON text
// sent.
util::Result<JsonText> list_songs(App& app, ListRef list);
// Stores the queue's songs (queue order) as the saved list of that name (trimmed; an
// existing list of the same name in any ASCII case is overwritten and keeps its name).
void list_save(Engine& engine, library::Library& library, std::string name);

class Table;
void register_adding_commands(Table& table);

}  // namespace commands
