// Minimising with the player: the windows docked to the player hide while it is
// minimised and come back when it does (it gains the focus, or a watcher sees it restored).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/app.h"

namespace windows {

// Managed state: the windows hidden with the minimised player, in the order they were hidden.
struct Tucked {
  std::mutex mutex;
  std::vector<std::string> labels;  // guarded by mutex

  // The watcher's sleep; tests put a clock of their own here before any watcher starts.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
  // Watchers running now.
  std::atomic<int> watchers{0};
};

// Hides every window docked to the shown player, minimises the player and starts the
// watcher, which brings the windows back once the player is no longer minimised (first
// look 1.4 s after, then every 200 ms). Does nothing while the player is hidden or
// minimised already.
void minimize_player(commands::App& app);

// Shows the tucked windows that still exist, in order, and forgets them.
void player_back(commands::App& app);

}  // namespace windows
