// The commands that read and edit the play queue without adding songs to it.
//
// The queue lives in the engine's state and is changed only on the engine's control
// thread: every edit here is one `QueueEdit` sent with `Engine::edit`, and the command
// answers before it is applied (the engine's snapshot shows a new `queueVersion` once it
// is). Reads run under the engine's state lock through `Engine::queue`; the reveal and the
// export's file write happen after the lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.h"
#include "commands/table.h"
#include "commands/args.h"
#include "playlist/model.h"
#include "util/result.h"

namespace audio::engine {
class Engine;
}
namespace settings {
class Settings;
}

namespace commands {

using audio::engine::Engine;

// The rows of every entry in queue order (not play order), as the JSON text sent.
JsonText queue(Engine& engine);

// Main-thread edits; each answers at once.
void queue_locate(Engine& engine, uint64_t id, std::string path);
void queue_sort(Engine& engine, playlist::model::SortBy by);
void queue_move(Engine& engine, std::vector<uint64_t> ids, uint64_t to);
void queue_remove(Engine& engine, std::vector<uint64_t> ids);
void queue_remove_duplicates(Engine& engine);
void queue_clear(Engine& engine);
void queue_crop(Engine& engine, std::vector<uint64_t> ids);

// The edit is sent first; then the setting ("repeat" / "shuffle") is stored. Answers
// the settings store's error text, the queue changed all the same.
util::Result<void> set_repeat(Engine& engine, settings::Settings& settings, playlist::model::Repeat repeat);
util::Result<void> set_shuffle(Engine& engine, settings::Settings& settings, bool on);

// Shows the entry's file (also of a removed entry) in the file manager. "a radio station
// has no file" for a station or an id the queue does not know.
util::Result<void> queue_reveal(App& app, Engine& engine, uint64_t id);

// Writes the queue as an M3U playlist at `path`, file paths relative to the file's folder
// when `relative`. "could not save the playlist: {}"; the old file survives a failure.
util::Result<void> queue_export(Engine& engine, std::string path, bool relative);

class Table;
void register_queue_commands(Table& table);

// "off", "all", "one" and "title", "artist", "path", "reverse" as command arguments.
template <>
struct FromJson<playlist::model::Repeat> {
  static playlist::model::Repeat read(const nlohmann::json& v);
};
template <>
struct FromJson<playlist::model::SortBy> {
  static playlist::model::SortBy read(const nlohmann::json& v);
};

}  // namespace commands
