/*
 * Turns requests from the interface and playback snapshots into edits of the library's radio
 * records. Separately from the commands, follow_radio first drains the engine's reports about
 * station addresses through record, then logs the song that is playing. HeardMemory, passed in by
 * the caller, carries the last remembered title and stream from call to call, so repeated
 * snapshots of one song add one entry.
 */
#include "commands/radio_history.h"

#include <chrono>
#include <stdexcept>

#include "audio/engine.h"
#include "audio/snapshot.h"
#include "commands/events.h"
#include "commands/table.h"
#include "library/library.h"
#include "radio/favorites.h"
#include "util/text.h"

namespace commands {

using library::Library;
using library::db::Db;
using radio::browser_api::Station;
namespace heard = radio::heard;

// duration_cast cuts towards zero, and a clock set before 1970 gives a negative count, which
// becomes 0.
int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

namespace {

void heard_changed(App& app) { app.emit("radio-heard", nullptr); }

// One report of a player, in the order the events thread handles them.
void record(Db& db, const audio::engine::RadioReport& report, int64_t now) {
  // Without a replacement the reported address itself is stored as dead, with the reason from the
  // report.
  if (!report.replacement) {
    heard::mark_dead(db, report.url, report.reason, now);
    return;
  }
  const std::string& working = *report.replacement;
  // Old marks go first, on both addresses; if the replacement equals the reported address,
  // clearing is all that happens. With A replaced by B, both marks are cleared, A is marked
  // REPLACED and the station moves from A to B.
  heard::forget_dead(db, report.url);
  heard::forget_dead(db, working);
  if (working != report.url) {
    heard::mark_dead(db, report.url, heard::REPLACED, now);
    heard::move_station(db, report.url, working);
  }
}

}  // namespace

std::vector<heard::Heard> radio_heard(Library& library, bool saved) {
  return library.radio([&](Db& db) { return heard::heard(db, saved, heard::LIST_LIMIT); });
}

void radio_heard_save(App& app, Library& library, int64_t id, bool on) {
  library.radio([&](Db& db) { heard::save_heard(db, id, on); });
  heard_changed(app);
}

std::string radio_save_song(App& app, audio::engine::Engine& engine, Library& library) {
  // One snapshot supplies title, source and stream, so the checks and the stored entry use the
  // same values.
  const auto snap = engine.snapshot();
  const std::string title(util::trim(snap.title));
  if (title.empty() || !snap.stream || !snap.live) throw std::runtime_error("No song name from the station right now.");
  library.radio([&](Db& db) {
    auto tx = db.write();
    // log_heard yields the id that save_heard marks as saved; the commit comes last, so an
    // exception in either step never reaches it.
    heard::save_heard(db, heard::log_heard(db, title, snap.source, *snap.stream, unix_now()), true);
    tx.commit();
  });
  heard_changed(app);
  return title;
}

void radio_heard_forget(App& app, Library& library, int64_t id) {
  library.radio([&](Db& db) { heard::forget_heard(db, id); });
  heard_changed(app);
}

void radio_history_clear(App& app, Library& library) {
  library.radio([&](Db& db) { heard::clear_history(db); });
  heard_changed(app);
}

std::vector<heard::Dead> radio_dead(Library& library) {
  return library.radio([&](Db& db) { return heard::dead(db); });
}

void radio_favorite(Library& library, Station station, bool on) {
  library.edit_lists([&](Db& db) { radio::favorites::set_favorite(db, station, on); });
}

std::vector<Station> radio_favorites(Library& library) { return library.favorites(); }

void follow_radio(App& app, const audio::engine::Engine& engine, const audio::engine::Snapshot& snapshot,
                  HeardMemory& memory) {
  // The events thread starts before the library exists; the reports wait in the engine.
  auto library = app.state<Library>();
  if (!library) return;
  try {
    const auto reports = engine.take_reports();
    if (!reports.empty()) {
      try {
        const int64_t now = unix_now();
        // The first failure drops the rest of the batch; what was recorded stays.
        library->radio([&](Db& db) {
          for (const auto& report : reports) record(db, report, now);
        });
      } catch (const std::exception&) {
      }
      // Sent after a failed batch too, since reports recorded before the failure may have changed
      // the list.
      app.emit("radio-dead", nullptr);
    }

    if (!snapshot.stream || !snapshot.live || snapshot.status != audio::engine::Status::Playing) return;
    const std::string title(util::trim(snapshot.title));
    // Both must match to count as the same song: an equal title on another stream is logged again.
    // A pause leaves the memory as it was, so resuming the song adds nothing.
    if (title.empty() || (title == memory.title && *snapshot.stream == memory.stream)) return;
    // Remembered before writing, so a failed write is not retried for the same song.
    memory.title = title;
    memory.stream = *snapshot.stream;
    try {
      library->radio([&](Db& db) { heard::log_heard(db, title, snapshot.source, *snapshot.stream, unix_now()); });
    } catch (const std::exception&) {
      return;
    }
    heard_changed(app);
  } catch (...) {
    // Nothing of the radio history may end the events thread.
  }
}

// Sources stand in the order of each function's parameters, and the quoted argument names are the
// keys a caller sends.
void register_radio_history_commands(Table& t) {
  t.task("radio_heard", radio_heard, state<Library>("library"), arg<bool>("saved"));
  t.task("radio_heard_save", radio_heard_save, app(), state<Library>("library"), arg<int64_t>("id"),
         arg<bool>("on"));
  t.task("radio_save_song", radio_save_song, app(), state<audio::engine::Engine>("engine"),
         state<Library>("library"));
  t.task("radio_heard_forget", radio_heard_forget, app(), state<Library>("library"), arg<int64_t>("id"));
  t.task("radio_history_clear", radio_history_clear, app(), state<Library>("library"));
  t.task("radio_dead", radio_dead, state<Library>("library"));
  t.task("radio_favorite", radio_favorite, state<Library>("library"), arg<Station>("station"), arg<bool>("on"));
  t.task("radio_favorites", radio_favorites, state<Library>("library"));
}

}  // namespace commands
