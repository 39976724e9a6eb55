// The player thread: plays the queue onward from one entry into one sample ring, hands the
// ring to the output once enough is buffered, and tells the control thread when
// everything it queued has been heard. Stopped only by a change of the generation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/engine.h"

namespace audio::engine {

struct PlayerStart {
  Sender sender;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<const Options> options;
  uint64_t generation = 0;
  uint32_t rate = 44100;  // the output's rate
  uint64_t first = 0;     // the entry to start with
  double seconds = 0;     // where to start it
};

class Player {
 public:
  explicit Player(PlayerStart start);

  // The thread body: returns when playback ends (after Cmd::Ended) or the generation
  // changes (then without sending anything).
  void run();

  // One attempt at one entry into the ring. `station` is the address as queued (empty for
  // a file) and `address` the one to play now. Answers an error text, or nothing on
  // success (also when the generation changed).
  std::optional<std::string> play_once(uint64_t id, const playlist::model::Item& item,
                                       const std::string& station, const std::string& address,
                                       double seconds);

 private:
  bool current() const;
  void play_file(uint64_t id, const std::string& path, double seconds);
  void play_station(uint64_t id, const std::string& name, const std::string& a0, double seconds);
  void fail(const std::string& message, uint64_t id, const std::string* gone_path);
  // Pushes whole frames; sleeps while the ring is full. False when the generation changed.
  bool push(const std::vector<float>& samples, size_t threshold);
  void hand_over_if_primed(size_t threshold);
  size_t buffered();
  void set_notice(const std::string& text);
  void report(RadioReport report);
  void sleep(std::chrono::milliseconds d) const { start_.options->sleep(d); }

  PlayerStart start_;
  ring::Producer<float> producer_;
  PlayerRing consumer_;
  bool holding_ = false;         // the consuming end is still here
  uint64_t frames_pushed_ = 0;
  uint32_t failures_ = 0;        // consecutive entries that failed
  std::optional<std::string> last_error_;
  bool last_failed_ = false;
};

}  // namespace audio::engine
