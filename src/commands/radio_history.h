// Commands of the radio history, the dead station addresses and the favourite stations,
// and the events thread's part of the radio history (`follow_radio`, commands/events.h).
//
// The history and dead-address work runs through `Library::radio` and emits "radio-heard"
// (null payload) after a successful edit; favourites are edited through
// `Library::edit_lists` (the "library" event) and listed through `Library::favorites`.
// All run as tasks; a failure is thrown as the user's text ("library database: {}") and
// emits nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "radio/browser_api.h"
#include "radio/heard.h"

namespace audio::engine {
class Engine;
}
namespace library {
class Library;
}

namespace commands {

class App;
class Table;

// "Now" of the radio history: whole seconds of the system clock since the Unix epoch, 0
// before it.
int64_t unix_now();

// At most radio::heard::LIST_LIMIT entries, newest first; only saved ones when `saved`.
std::vector<radio::heard::Heard> radio_heard(library::Library& library, bool saved);
void radio_heard_save(App& app, library::Library& library, int64_t id, bool on);
// Logs the stream title being heard now and saves it, in one transaction, and answers the
// trimmed title. "No song name from the station right now." when no live stream with a
// title plays (the database is not touched then).
std::string radio_save_song(App& app, audio::engine::Engine& engine, library::Library& library);
void radio_heard_forget(App& app, library::Library& library, int64_t id);
// Removes the unsaved entries.
void radio_history_clear(App& app, library::Library& library);
std::vector<radio::heard::Dead> radio_dead(library::Library& library);
void radio_favorite(library::Library& library, radio::browser_api::Station station, bool on);
std::vector<radio::browser_api::Station> radio_favorites(library::Library& library);

// "radio_heard", "radio_heard_save", "radio_save_song", "radio_heard_forget",
// "radio_history_clear", "radio_dead", "radio_favorite", "radio_favorites".
void register_radio_history_commands(Table& table);

}  // namespace commands
