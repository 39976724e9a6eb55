/*
 * Edits the play queue by sending closures to the engine, which runs them later on its control
 * thread; reads run a closure at once and take a copy of what they need. Closures for edits
 * therefore own their data and capture nothing by reference. Repeat and shuffle also go to the
 * settings store, after the edit is sent. Revealing and exporting first copy data out of the
 * queue, then do the slow work without its lock.
 */
#include "commands/queue.h"

#include <stdexcept>

#include "audio/engine.h"
#include "commands/file_write.h"
#include "commands/table.h"
#include "platform/launch.h"
#include "playlist/m3u.h"
#include "settings/settings.h"
#include "util/path.h"

namespace commands {

using playlist::model::Queue;

namespace {

// The ids become a set on the control thread, just before the operation runs.
Queue::Ids id_set(const std::vector<uint64_t>& ids) { return Queue::Ids(ids.begin(), ids.end()); }

// The settings store's answer as the command's.
util::Result<void> stored(std::optional<std::string> error) {
  // The store answers a text on failure and nothing on success, the reverse of a result's truth
  // value, so the two cases are mapped by hand.
  if (error) return util::Err{std::move(*error)};
  return {};
}

}  // namespace

// An unknown word is rethrown as an argument error, the type used for bad command arguments; other
// exceptions pass through unchanged.
playlist::model::Repeat FromJson<playlist::model::Repeat>::read(const nlohmann::json& v) {
  try {
    return playlist::model::repeat_from_json(v);
  } catch (const std::invalid_argument& e) {
    throw ArgError(e.what());
  }
}

playlist::model::SortBy FromJson<playlist::model::SortBy>::read(const nlohmann::json& v) {
  try {
    return playlist::model::sort_by_from_json(v);
  } catch (const std::invalid_argument& e) {
    throw ArgError(e.what());
  }
}

// Rows keep their key order on the wire (the table sends their ordered form).
JsonText queue(Engine& engine) {
  // The text is built inside the read, so all rows come from one state of the queue.
  return {engine.queue([](const Queue& q) { return q.rows_text(); })};
}

void queue_locate(Engine& engine, uint64_t id, std::string path) {
  // The path is moved into the closure because the edit may run after this function has returned.
  engine.edit([id, path = std::move(path)](Queue& q, uint64_t) { q.locate(id, path); });
}

void queue_sort(Engine& engine, playlist::model::SortBy by) {
  engine.edit([by](Queue& q, uint64_t) { q.sort(by); });
}

void queue_move(Engine& engine, std::vector<uint64_t> ids, uint64_t to) {
  engine.edit([ids = std::move(ids), to](Queue& q, uint64_t) {
    q.move_to(id_set(ids), static_cast<size_t>(to));
  });
}

void queue_remove(Engine& engine, std::vector<uint64_t> ids) {
  engine.edit([ids = std::move(ids)](Queue& q, uint64_t) { q.remove(id_set(ids)); });
}

void queue_remove_duplicates(Engine& engine) {
  engine.edit([](Queue& q, uint64_t) { q.remove_duplicates(); });
}

void queue_clear(Engine& engine) {
  // Cropping keeps the listed ids, so an empty set keeps none.
  engine.edit([](Queue& q, uint64_t) { q.crop({}); });
}

void queue_crop(Engine& engine, std::vector<uint64_t> ids) {
  engine.edit([ids = std::move(ids)](Queue& q, uint64_t) { q.crop(id_set(ids)); });
}

util::Result<void> set_repeat(Engine& engine, settings::Settings& settings, playlist::model::Repeat repeat) {
  engine.edit([repeat](Queue& q, uint64_t) {
    q.repeat = repeat;
    // The field is written directly, not through a queue method, so the version has to be raised
    // here for the change to be noticed.
    ++q.version;
  });
  return stored(settings.set("repeat", std::string(playlist::model::to_text(repeat))));
}

util::Result<void> set_shuffle(Engine& engine, settings::Settings& settings, bool on) {
  engine.edit([on](Queue& q, uint64_t current) {
    q.shuffle = on;
    // A new order is drawn around the current entry each time shuffle is set on, even if it was on
    // already. Setting it off draws none.
    if (on) q.reshuffle(current);
    ++q.version;
  });
  return stored(settings.set("shuffle", on));
}

util::Result<void> queue_reveal(App& app, Engine& engine, uint64_t id) {
  // Returns a copy of the path, since the song pointer is good only while the read holds the
  // queue.
  auto path = engine.queue([id](const Queue& q) -> std::optional<std::string> {
    const playlist::model::Song* song = nullptr;
    if (const auto* entry = q.find(id)) {
      // The queue is searched first, then the removed entries, so a row just taken out can still
      // be revealed.
      song = &entry->song;
    } else if (auto it = q.removed.find(id); it != q.removed.end()) {
      song = &it->second.song;
    }
    if (!song || !song->item.is_file()) return std::nullopt;
    return song->item.file_item()->path;
  });
  if (!path) return util::Err{"a radio station has no file"};
  return platform::reveal(app.launcher(), *path);
}

util::Result<void> queue_export(Engine& engine, std::string path, bool relative) {
  // The songs are copied out, so later edits do not affect the file being written.
  const auto songs = engine.queue([](const Queue& q) { return q.songs(); });
  // Exporting to "/music/mix.m3u" with relative set passes "/music" as the base folder; otherwise
  // no folder is passed.
  const std::optional<std::string> folder = relative ? util::paths::parent(path) : std::nullopt;
  const std::string text = playlist::m3u::write(songs, folder);
  if (auto written = write_replacing(path, text); !written) {
    return util::Err{"could not save the playlist: " + written.error()};
  }
  return {};
}

void register_queue_commands(Table& t) {
  using audio::engine::Engine;
  using playlist::model::Repeat;
  using playlist::model::SortBy;
  const auto engine = state<Engine>("engine");
  // Reading all rows, revealing a file and exporting are registered as tasks; the short edits run
  // on the main thread.
  t.task("queue", queue, engine);
  t.main("queue_locate", queue_locate, engine, arg<uint64_t>("id"), arg<std::string>("path"));
  t.main("queue_sort", queue_sort, engine, arg<SortBy>("by"));
  t.main("queue_move", queue_move, engine, arg<std::vector<uint64_t>>("ids"), arg<uint64_t>("to"));
  t.main("queue_remove", queue_remove, engine, arg<std::vector<uint64_t>>("ids"));
  t.main("queue_remove_duplicates", queue_remove_duplicates, engine);
  t.main("queue_clear", queue_clear, engine);
  t.main("queue_crop", queue_crop, engine, arg<std::vector<uint64_t>>("ids"));
  t.main("set_repeat", set_repeat, engine, state<settings::Settings>("settings"), arg<Repeat>("repeat"));
  t.main("set_shuffle", set_shuffle, engine, state<settings::Settings>("settings"), arg<bool>("on"));
  t.task("queue_reveal", queue_reveal, app(), engine, arg<uint64_t>("id"));
  t.task("queue_export", queue_export, engine, arg<std::string>("path"), arg<bool>("relative"));
}

}  // namespace commands
