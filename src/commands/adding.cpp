/*
 * Turns paths, track ids, list references and stations into vectors of songs, and hands each
 * vector to the engine as a single queue edit or replacement. Commands that gather or load songs
 * return their error before anything is sent, so a failed call leaves the queue as it was. Saving
 * goes the other way: the queue's songs are copied out of the engine and written in one library
 * edit.
 */
#include "commands/adding.h"

#include "audio/engine.h"
#include "commands/gather.h"
#include "commands/table.h"
#include "library/library.h"
#include "util/text.h"

namespace commands {

using audio::engine::Cmd;
using playlist::model::Queue;
using playlist::model::Row;
using playlist::model::Song;

namespace {

// Rows as the front end reads them (field order kept in the ordered form).
Engine& need_engine(App& app) {
  // The local shared pointer ends with this call, but the reference stays valid: the application's
  // state map keeps its own pointer and has no way to remove or replace an entry.
  auto engine = app.state<Engine>();
  if (!engine) throw std::runtime_error("the audio engine is not running");
  return *engine;
}

void insert(const Engine& engine, std::vector<Song> songs, std::optional<size_t> at) {
  // The lambda is mutable so that the songs can be moved on into the queue. That empties the
  // capture, so the edit is good for one run only.
  engine.edit([songs = std::move(songs), at](Queue& q, uint64_t current) mutable {
    q.insert(std::move(songs), at, current);
  });
}

void replace(const Engine& engine, std::vector<Song> songs, uint64_t start) {
  engine.send(Cmd{Cmd::Replace{std::move(songs), static_cast<size_t>(start)}});
}

}  // namespace

util::Result<void> queue_add(App& app, std::vector<std::string> paths, std::optional<uint64_t> at) {
  Engine& engine = need_engine(app);
  auto gathered = gather(app, paths);
  if (!gathered) return util::Err{gathered.error()};
  // The test is for presence, not value: an `at` of 0 inserts before the first entry, while an
  // absent one appends.
  insert(engine, std::move(gathered->songs), at ? std::optional<size_t>(*at) : std::nullopt);
  std::move(gathered->names).start(engine);
  return {};
}

void enqueue_tracks(Engine& engine, library::Library& library, std::vector<int64_t> ids) {
  insert(engine, library.songs(ids), std::nullopt);
}

util::Result<void> list_enqueue(App& app, ListRef list, std::optional<std::vector<uint64_t>> positions) {
  Engine& engine = need_engine(app);
  auto loaded = load_list(app, list);
  if (!loaded) return util::Err{loaded.error()};
  std::vector<Song> chosen;
  if (positions) {
    for (uint64_t p : *positions) {
      // Copied rather than moved, because a position may come again: with three songs, positions
      // 2, 0, 2, 7 give songs 2, 0 and 2. An empty list of positions chooses nothing, unlike an
      // absent one, which takes the whole list.
      if (p < loaded->size()) chosen.push_back((*loaded)[p]);
    }
  } else {
    chosen = std::move(loaded.value());
  }
  // Must come before the insert, which moves `chosen` away and leaves no songs to look through.
  auto names = learn_names(app, chosen);
  insert(engine, std::move(chosen), std::nullopt);
  std::move(names).start(engine);
  return {};
}

void enqueue_stations(Engine& engine, std::vector<radio::browser_api::Station> stations) {
  std::vector<Song> songs;
  songs.reserve(stations.size());
  for (auto& s : stations) {
    // Emptiness is tested before either address is moved out, so the fallback to `url` is decided
    // on the intact station.
    songs.push_back(Song::radio(s.name, s.url_resolved.empty() ? std::move(s.url) : std::move(s.url_resolved)));
  }
  insert(engine, std::move(songs), std::nullopt);
}

void play_tracks(Engine& engine, library::Library& library, std::vector<int64_t> ids, uint64_t start) {
  replace(engine, library.songs(ids), start);
}

util::Result<void> play_files(App& app, std::vector<std::string> paths) {
  Engine& engine = need_engine(app);
  auto gathered = gather(app, paths);
  if (!gathered) return util::Err{gathered.error()};
  replace(engine, std::move(gathered->songs), 0);
  std::move(gathered->names).start(engine);
  return {};
}

util::Result<void> list_play(App& app, ListRef list, uint64_t start) {
  Engine& engine = need_engine(app);
  auto loaded = load_list(app, list);
  if (!loaded) return util::Err{loaded.error()};
  // Taken while the loaded songs are still in place; the replacement on the next line moves them
  // out.
  auto names = learn_names(app, loaded.value());
  replace(engine, std::move(loaded.value()), start);
  std::move(names).start(engine);
  return {};
}

// Rows go straight to the text the page receives, in their key order.
util::Result<JsonText> list_songs(App& app, ListRef list) {
  // A saved list's id gets its text straight from the library, without building songs first. The
  // lookup of the library sits inside the try as well, so its exceptions also become the command's
  // error.
  if (const auto* id = std::get_if<int64_t>(&list.value)) {
    try {
      return JsonText{need_library(app).list_songs_text(*id)};
    } catch (const std::exception& e) {
      return util::Err{e.what()};
    }
  }
  auto songs = load_list(app, list);
  if (!songs) return util::Err{songs.error()};
  return JsonText{playlist::model::rows_text(*songs)};
}

void list_save(Engine& engine, library::Library& library, std::string name) {
  // Copied out before the library edit begins, so the edit writes one fixed set of songs whatever
  // happens to the queue meanwhile.
  const auto songs = engine.queue([](const Queue& q) { return q.songs(); });
  const std::string trimmed(util::trim(name));
  // The key serves only for comparing: "  Road Trip " is trimmed to "Road Trip" and matches a list
  // called "ROAD TRIP" through "road trip". A new list is created under the trimmed spelling, not
  // the key.
  const std::string key = util::ascii_lower(trimmed);
  // Search and write share one edit, so the id found is used in the same edit that found it.
  library.edit_lists([&](library::db::Db& db) {
    std::optional<int64_t> target;
    for (const auto& l : db.lists()) {
      if (util::ascii_lower(l.name) == key) {
        target = l.id;
        break;
      }
    }
    if (target) {
      db.set_list_songs(*target, songs);
    } else {
      db.create_list(trimmed, songs);
    }
  });
}

void register_adding_commands(Table& t) {
  using library::Library;
  using Positions = std::optional<std::vector<uint64_t>>;
  // Argument sources are listed in the order of each function's parameters. Functions that take
  // the application look the engine up themselves; the others receive it from here.
  const auto engine = state<Engine>("engine");
  const auto library = state<Library>("library");
  t.task("queue_add", queue_add, app(), arg<std::vector<std::string>>("paths"), arg<std::optional<uint64_t>>("at"));
  t.task("enqueue_tracks", enqueue_tracks, engine, library, arg<std::vector<int64_t>>("ids"));
  t.task("list_enqueue", list_enqueue, app(), arg<ListRef>("list"), arg<Positions>("positions"));
  t.main("enqueue_stations", enqueue_stations, engine, arg<std::vector<radio::browser_api::Station>>("stations"));
  t.task("play_tracks", play_tracks, engine, library, arg<std::vector<int64_t>>("ids"), arg<uint64_t>("start"));
  t.task("play_files", play_files, app(), arg<std::vector<std::string>>("paths"));
  t.task("list_play", list_play, app(), arg<ListRef>("list"), arg<uint64_t>("start"));
  t.task("list_songs", list_songs, app(), arg<ListRef>("list"));
  t.task("list_save", list_save, engine, library, arg<std::string>("name"));
}

}  // namespace commands
