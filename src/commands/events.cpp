#include "commands/events.h"

#include <thread>

namespace commands {

void follow_radio(App&, const audio::engine::Engine&, const audio::engine::Snapshot&, HeardMemory&) {
  // The radio history (its database and the two radio events) hooks in here. Until it
  // exists the players' reports stay in the engine for it to take.
}

EventsRound::EventsRound(App& app, audio::engine::Engine engine) : app_(app), engine_(std::move(engine)) {}

bool EventsRound::run() {
  const auto snap = engine_.snapshot();
  follow_radio(app_, engine_, snap, memory_);
  std::string text;
  try {
    text = nlohmann::ordered_json(snap).dump();
  } catch (const std::exception&) {
    text.clear();
  }
  if (sent_ && text == last_) return false;
  sent_ = true;
  last_ = std::move(text);
  app_.emit("engine", nlohmann::ordered_json(snap));
  return true;
}

void start_events(std::shared_ptr<App> app, audio::engine::Engine engine, EventsSleep sleep) {
  if (!sleep) {
    sleep = [](std::chrono::milliseconds period) {
      std::this_thread::sleep_for(period);
      return true;
    };
  }
  std::thread([app = std::move(app), engine = std::move(engine), sleep = std::move(sleep)]() mutable {
    // The events thread.
    EventsRound round(*app, std::move(engine));
    while (sleep(std::chrono::milliseconds(100))) round.run();
  }).detach();
}

}  // namespace commands
