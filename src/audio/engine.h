// The audio engine's handle, its shared state and the control thread.
//
// `Engine` is the one object through which the rest of the program drives playback. It
// holds the sending side of the control thread's `Cmd` channel and the `Shared` record
// (playback state with the queue, output meters, station backups, radio reports). The
// control thread alone starts players, silences the output and changes the status; a
// generation number tells the current player from stale ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/decoder.h"
#include "audio/engine_channel.h"
#include "audio/eq.h"
#include "audio/output_backend.h"
#include "audio/render.h"
#include "audio/ring.h"
#include "library/tags.h"
#include "playlist/model.h"

namespace audio::engine {

using playlist::model::Queue;
using playlist::model::Song;

enum class Status { Stopped, Connecting, Playing, Paused, Error };
// "stopped", "connecting", "playing", "paused", "error".
std::string_view to_text(Status status);

// What a player announces about one entry it put into the ring now being played.
struct Mark {
  uint64_t id = 0;
  uint64_t frame = 0;      // stereo frames the ring had received before the entry's first
  double seconds = 0;      // the entry's position at that frame
  std::string source;      // display label (may be empty)
  std::string title;       // stream title heard on a station; empty for files
  std::string detail;      // the decoder's technical description
  std::optional<double> duration;
  std::optional<std::string> path;    // local file path as text
  std::optional<std::string> stream;  // station address being played
  std::optional<uint32_t> kbps;
  double khz = 0;          // source sample rate in kHz; 0 when not known
  bool live = false;       // a station stream
};

// Alternative addresses of one station.
struct Backups {
  std::vector<std::string> addresses;  // no duplicates, never the station's own address
  bool done = false;                   // no further addresses will come
};

// A station address that worked (replacement set, possibly equal to url) or a station
// that gave no audio at any address (no replacement).
struct RadioReport {
  std::string url;
  std::string reason;
  std::optional<std::string> replacement;
  bool operator==(const RadioReport&) const = default;
};

// Playback state, behind `Shared::state_lock`.
struct State {
  Status status = Status::Stopped;
  Queue queue;
  uint64_t current = 0;    // entry last started
  double seconds = 0;      // position `current` was started from
  std::vector<Mark> marks;         // entries in the ring now played, in ring order
  std::vector<uint64_t> upcoming;  // ids the current player took from the queue, in order
  std::string error;
  std::string notice;
  std::string device;      // "{name} ({rate} Hz)" once the output is open
  float volume = 0.7f;
  float balance = 0;
  eq::Settings eq;
};

// The entry being heard: the last mark that the output has reached (`played` frames of
// the ring now playing), with its position; without such a mark, `current` at `seconds`
// and no mark. `mark` points into `state` (keep its lock).
struct Heard {
  uint64_t id = 0;
  double seconds = 0;
  const Mark* mark = nullptr;
};
Heard find_heard(const State& state, uint64_t played, uint32_t rate);

// A queue edit: given the queue for writing and the id of the entry being heard. Runs once
// on the control thread under the state lock.
using QueueEdit = std::function<void(Queue&, uint64_t)>;

using PlayerRing = output::PlayerRing;

// The control thread's message.
struct Cmd {
  struct Replace {
    std::vector<Song> songs;
    size_t start = 0;
  };
  struct Restore {
    std::vector<Song> songs;
    size_t index = 0;
  };
  struct Edit {
    QueueEdit edit;
  };
  struct Jump {
    uint64_t id = 0;
  };
  struct Play {};
  struct Pause {};
  struct Stop {};
  struct Skip {
    int32_t step = 0;
  };
  struct Seek {
    double seconds = 0;
  };
  struct Ready {
    uint64_t generation = 0;
    PlayerRing ring;
  };
  struct Ended {
    uint64_t generation = 0;
    std::optional<std::string> error;
  };
  struct Reopen {};

  std::variant<Replace, Restore, Edit, Jump, Play, Pause, Stop, Skip, Seek, Ready, Ended, Reopen>
      value;
};

using Sender = Channel<Cmd>::Sender;

struct ControlThread;

// Shared by the handle, the control thread, every player and the events thread.
// The three mutexes are never held two at once.
struct Shared {
  std::shared_ptr<output::Meters> meters = std::make_shared<output::Meters>();
  std::atomic<uint64_t> generation{0};  // written by the control thread only
  std::atomic<uint32_t> rate{44100};    // the output's rate once it is open

  std::mutex state_lock;
  State state;  // guarded by state_lock

  std::mutex backups_lock;
  std::map<std::string, Backups> backups;  // guarded by backups_lock

  std::mutex reports_lock;
  std::vector<RadioReport> reports;  // guarded by reports_lock, oldest first

  // A stream title heard by the player of `generation` for entry `id`: given to the last
  // mark of that entry while the generation is current; dropped otherwise.
  void set(uint64_t generation, const std::string& title, uint64_t id);

  // Frames the output has played of the current generation's ring (0 while it still
  // plays an older one). Lock-free.
  uint64_t played() const;
};

// How the engine reaches the world. The defaults are the real ones (PulseAudio, the
// decoders, the tag reader, real sleeping); tests replace them with scripted parts.
struct Options {
  std::shared_ptr<output::Backend> backend;

  // Opens a local file; throws (decoder::Error or any std::exception) with a text for
  // the user.
  std::function<std::unique_ptr<decoder::PcmSource>(const std::string& path)> open_file;
  // Reads a file's tags (never fails).
  std::function<library::tags::Info(const std::string& path)> read_tags;
  // Opens a station address as decoded audio; `on_title` is called from inside the
  // source's reads with each new stream title. Throws with a text for the user.
  std::function<std::unique_ptr<decoder::PcmSource>(
      const std::string& address, std::function<void(const std::string&)> on_title)>
      open_station;
  // Whether a stream title is worth showing for a station of this name.
  std::function<bool(const std::string& title, const std::string& name)> useful_title;
  // Sleeps for a while (players' waits: full ring, draining, reconnects, backup lookups).
  std::function<void(std::chrono::milliseconds)> sleep;
  // Whether a file's metadata can be read (a failed file that is gone is marked missing).
  std::function<bool(const std::string& path)> exists;
};

// Fills every option left empty with the real part.
Options with_defaults(Options options);

struct Snapshot;

class Engine {
 public:
  // Creates the shared state (volume 0.7), starts the control thread, which opens the
  // output, and returns at once. The tap producer goes to the output.
  static Engine start(ring::Producer<float> tap, Options options = {});

  Engine() = default;  // an engine that drops every message; for holders filled later

  // Sends a message; dropped silently when the control thread has ended.
  void send(Cmd cmd) const;
  // Sends the edit as Cmd::Edit, in order with playback messages.
  void edit(QueueEdit edit) const;

  // Runs `f` on the queue under the state lock and answers its result. Any thread but
  // the control thread inside an edit.
  template <class F>
  auto queue(F&& f) const {
    std::lock_guard<std::mutex> hold(shared_->state_lock);
    const Queue& q = shared_->state.queue;
    return f(q);
  }

  // Clamped to 0..1 (NaN ignored); the square goes to the meters. Any thread.
  void set_volume(float volume) const;
  // Clamped to -1..1 (NaN ignored). Any thread.
  void set_balance(float balance) const;
  // Clamped settings to the meters and the state. Any thread.
  void set_eq(const eq::Settings& settings) const;

  // Adds alternative addresses for a station (not its own, no duplicates, in order);
  // `done` true marks the list complete for good.
  void add_backups(const std::string& address, const std::vector<std::string>& addresses,
                   bool done) const;
  // Takes every radio report made so far, oldest first.
  std::vector<RadioReport> take_reports() const;

  // The playback snapshot (audio/snapshot.h, defined there). Any thread holding none of
  // the engine's locks; takes the state lock.
  Snapshot snapshot() const;

  const std::shared_ptr<Shared>& shared() const { return shared_; }

  // Ends the control thread after the messages already sent, stops the current player
  // and closes the output; waits for the control thread. The program never calls it (the
  // engine lives for the process); tests do, so that no thread outlives its test.
  void close() const;

 private:
  struct Control;
  Sender sender_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<ControlThread> thread_;
};

// Removes "user:password@" from an address, for messages and the log.
std::string strip_credentials(std::string_view address);

}  // namespace audio::engine
