/*
 * Keeps one frame channel per window label behind a mutex, with an atomic pause flag beside it.
 * Subscribing clears the flag, replaces the label's old entry and ties the removal to the window's
 * destruction.
 */
#include "commands/pcm.h"

#include <algorithm>

#include "commands/table.h"

namespace commands {

PcmSubscribers TAP;
std::atomic<bool> ASLEEP{false};

void PcmSubscribers::drop(std::string_view label) {
  std::lock_guard lock(mutex);
  std::erase_if(list, [&](const PcmSubscriber& s) { return s.label == label; });
}

std::vector<std::string> PcmSubscribers::labels() {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.label);
  return out;
}

void subscribe_pcm(Window& window, std::shared_ptr<Channel> channel) {
  // This clears the pause for every subscriber, not just the calling window.
  ASLEEP.store(false);
  const std::string label = window.label();
  {
    std::lock_guard lock(TAP.mutex);
    std::erase_if(TAP.list, [&](const PcmSubscriber& s) { return s.label == label; });
    TAP.list.push_back({label, std::move(channel)});
  }
  // The label is captured by value, so the hook does not depend on the window object.
  window.on_destroyed([label] { TAP.drop(label); });
}

void pcm_awake(bool awake) { ASLEEP.store(!awake); }

Bytes pcm_latest() { return {}; }

void register_pcm_commands(Table& t) {
  t.main("subscribe_pcm", subscribe_pcm, window(), channel("channel"));
  t.main("pcm_awake", pcm_awake, arg<bool>("awake"));
  t.main("pcm_latest", pcm_latest);
}

}  // namespace commands
