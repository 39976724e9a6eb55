// The events thread: every 100 ms it takes the playback snapshot, lets the radio history
// follow the stream titles and the players' reports, and emits "engine" with the snapshot
// to every window when its JSON text differs from the one sent last.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine.h"
#include "audio/snapshot.h"
#include "commands/app.h"

namespace commands {

// What the radio history remembers between rounds: the last logged (title, stream).
struct HeardMemory {
  std::string title;
  std::string stream;
};

// Records the players' radio reports (dead and moved addresses) and each new live stream
// title in the radio history, and emits "radio-dead" after every batch of reports and
// "radio-heard" after a logged title. Does nothing, leaving the reports in the engine,
// while no `Library` is registered. Never throws; database failures are dropped. Called by
// the events thread after every snapshot (radio_history.cpp).
void follow_radio(App& app, const audio::engine::Engine& engine, const audio::engine::Snapshot& snapshot,
                  HeardMemory& memory);

// One round of the events thread at a time; needs no managed state.
class EventsRound {
 public:
  EventsRound(App& app, audio::engine::Engine engine);
  // Snapshot, follow the radio, and emit "engine" when the JSON text changed (the first
  // round always emits). Answers whether it emitted.
  bool run();

 private:
  App& app_;
  audio::engine::Engine engine_;
  std::string last_;  // the JSON text sent last
  std::optional<audio::engine::Snapshot> last_snapshot_;  // the snapshot of the last round
  bool sent_ = false;
  HeardMemory memory_;
};

// Sleeps for the period and answers true; false ends the thread (tests).
using EventsSleep = std::function<bool(std::chrono::milliseconds)>;

// Starts the events thread: forever, sleep 100 ms and run one round. It keeps the
// application and a handle of the engine; never joined.
void start_events(std::shared_ptr<App> app, audio::engine::Engine engine, EventsSleep sleep = nullptr);

}  // namespace commands
