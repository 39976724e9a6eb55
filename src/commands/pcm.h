// Subscriptions of windows to the audio frames of the tap (see audio/tap.h), and the
// commands that edit them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.h"

namespace commands {

class Table;

struct PcmSubscriber {
  std::string label;                 // the window's label; at most one entry per label
  std::shared_ptr<Channel> channel;  // the binary channel its page opened
};

// The windows that receive frames, in the order they subscribed.
struct PcmSubscribers {
  std::mutex mutex;
  std::vector<PcmSubscriber> list;  // guarded by mutex

  // Removes every entry of that label. Takes the mutex.
  void drop(std::string_view label);
  // The labels subscribed now, in order (for tests and diagnostics). Takes the mutex.
  std::vector<std::string> labels();
};

// The process's subscriptions: edited by the commands and window hooks below, read by the
// tap thread, which holds the mutex for one round of sends.
extern PcmSubscribers TAP;
// While set no frames are sent; read without the lock.
extern std::atomic<bool> ASLEEP;

// Wakes the tap and makes `channel` the calling window's one subscription; when the
// window is destroyed its subscriptions go.
void subscribe_pcm(Window& window, std::shared_ptr<Channel> channel);
// Pauses (false) or resumes (true) the frames for every subscriber.
void pcm_awake(bool awake);
// The latest frame is not kept: always an empty binary answer.
Bytes pcm_latest();

// "subscribe_pcm", "pcm_awake", "pcm_latest" (all on the main thread).
void register_pcm_commands(Table& table);

}  // namespace commands
