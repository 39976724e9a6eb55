// The playback snapshot: the one picture of playback the rest of the program sees (what
// is heard, where in it, in which status, with which queue, volume, equalizer and device).
// Sent with the "engine" event and answered by the "snapshot" command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/engine.h"
#include "audio/eq.h"
#include "playlist/queue.h"

namespace audio::engine {

struct Snapshot {
  Status status = Status::Stopped;
  std::string source;   // the heard mark's label, else the queue entry's label, else ""
  std::string title;    // stream title of a station
  std::string detail;   // the decoder's description
  std::string error;
  std::string notice;
  uint64_t id = 0;                  // the heard entry
  std::optional<size_t> index;      // its position in the queue; none when not in it
  size_t count = 0;                 // queue entries
  uint64_t queue_version = 0;
  bool shuffle = false;
  playlist::model::Repeat repeat = playlist::model::Repeat::Off;
  double seconds = 0;               // 0 when stopped; never above a known duration
  std::optional<double> duration;
  bool live = false;
  std::optional<std::string> path;
  std::optional<std::string> stream;
  std::optional<uint32_t> kbps;
  double khz = 0;
  float volume = 0;
  eq::Settings eq;
  float balance = 0;
  std::string device;
  uint64_t underruns = 0;
  uint64_t latency_ms = 0;          // the output's latency in whole milliseconds

  bool operator==(const Snapshot&) const = default;
};

// The snapshot of the shared state (`Engine::snapshot` is this over the engine's own
// record): takes `state_lock` for its whole duration and reads the meters atomically.
// Any thread that holds none of the engine's locks.
Snapshot snapshot(Shared& shared);

// JSON with the keys "status", "source", "title", "detail", "error", "notice", "id",
// "index", "count", "queueVersion", "shuffle", "repeat", "seconds", "duration", "live",
// "path", "stream", "kbps", "khz", "volume", "eq", "balance", "device", "underruns",
// "latencyMs" (in this order with ordered_json). 32-bit floats are written as their
// shortest text; numbers that are not finite as null.
void to_json(nlohmann::ordered_json& j, const Snapshot& s);
void to_json(nlohmann::json& j, const Snapshot& s);

}  // namespace audio::engine
