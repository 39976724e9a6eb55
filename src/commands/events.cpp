#include "commands/events.h"

#include <thread>

// follow_radio is defined with the radio history commands (commands/radio_history.cpp).

namespace commands {

EventsRound::EventsRound(App& app, audio::engine::Engine engine) : app_(app), engine_(std::move(engine)) {}

bool EventsRound::run() {
  const auto snap = engine_.snapshot();
  follow_radio(app_, engine_, snap, memory_);
  // The same fields give the same text: nothing to build or send. (Unequal fields may still
  // print alike, a NaN for one, so the text decides then.)
  if (sent_ && last_snapshot_ && snap == *last_snapshot_) return false;
  last_snapshot_ = snap;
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
