// Test rig for the engine: a manual output backend, scripted files and stations, and a
// virtual clock for the players' waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <source_location>
#include <thread>

#include "audio/decoder.h"
#include "audio/engine.h"
#include "audio/output_manual.h"

namespace rig {

using namespace std::chrono_literals;
using audio::engine::Cmd;
using audio::engine::Engine;
using audio::engine::State;
using audio::engine::Status;
using audio::output::Device;
using audio::output::ManualBackend;
using playlist::model::Song;

// Polls `f` until it holds, with a generous real-time deadline.
template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

// A file: `frames` frames of a constant value (so the output shows whose samples it plays).
struct FileScript {
  uint32_t rate = 48000;
  // With the defaults, 0.1 s of sound given in ten reads of 480 frames.
  size_t frames = 4800;
  float value = 0.2f;
  size_t block = 480;
  std::optional<std::string> open_error;
  std::optional<std::string> read_error;      // thrown once every frame was given
  std::optional<uint32_t> rate_after_half;    // the decoded rate changes half way
  std::optional<double> duration;             // what the tags say
  // The scripted rate, frames and value then have no effect, but open_error still comes first.
  bool decode = false;                        // a real file at that path, opened by the decoder
  std::string artist;                         // what the tags say (the title: the path)
  std::optional<std::string> title;
};

// One attempt at a station address: `frames` frames of audio, then the end or an error.
struct Attempt {
  // When set, no source is made, so the other fields are not used.
  std::optional<std::string> open_error;
  size_t frames = 0;
  std::optional<std::string> end_error;
  std::vector<std::string> titles;  // announced before the audio
};

// A station that keeps sending for a minute (it fills the ring long before).
inline Attempt long_station() {
  Attempt a;
  a.frames = 48000 * 60;
  return a;
}
inline Attempt audio_then_end(size_t frames, std::optional<std::string> error = std::nullopt) {
  Attempt a;
  a.frames = frames;
  a.end_error = std::move(error);
  return a;
}
inline Attempt refused(std::string error = "connection refused") {
  Attempt a;
  a.open_error = std::move(error);
  return a;
}
inline FileScript file_of(size_t frames, float value = 0.2f, uint32_t rate = 48000) {
  FileScript f;
  f.frames = frames;
  f.value = value;
  f.rate = rate;
  return f;
}

// Recorded before the outcome is known, so refused attempts are listed too; the gaps between at_ms
// values show how long the engine waited between tries.
struct Open {
  std::string address;
  int64_t at_ms;  // virtual time
};

// The state shared by the test, the engine's hooks and the open file sources. The lock guards the
// containers; the two atomics are used without it. It must be owned by a shared_ptr, since
// options() calls shared_from_this, and the hooks and file sources hold references that keep it
// alive.
class Script : public std::enable_shared_from_this<Script> {
 public:
  std::mutex lock;
  std::map<std::string, FileScript> files;
  std::map<std::string, std::deque<Attempt>> stations;  // the last attempt repeats
  std::map<std::string, int> file_opens;
  std::vector<Open> station_opens;
  std::vector<std::pair<std::string, double>> seeks;
  std::map<std::string, bool> finished;  // a source gave its last frame
  std::atomic<int64_t> now_ms{0};
  std::atomic<bool> hold_opens{false};  // file opens wait while set (at most 30 s)

  // operator[] adds a zero for an unknown path, so even this query changes the map and needs the
  // lock.
  int opens(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    return file_opens[path];
  }
  std::vector<Open> stations_opened() {
    std::lock_guard<std::mutex> hold(lock);
    return station_opens;
  }
  // Turns true on the read after the last frame, not on the one that hands it out, and stays true
  // after a seek back.
  bool done(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    return finished[path];
  }

  class Source : public audio::decoder::PcmSource {
   public:
    Source(std::shared_ptr<Script> s, std::string key, FileScript f)
        : script_(std::move(s)), key_(std::move(key)), f_(std::move(f)), rate_(f_.rate) {}
    // Appends stereo samples to out without clearing it. Once the frames are used up it marks the
    // key as finished, then throws read_error or returns false.
    bool read(std::vector<float>& out) override {
      if (pos_ >= f_.frames) {
        {
          std::lock_guard<std::mutex> hold(script_->lock);
          script_->finished[key_] = true;
        }
        if (f_.read_error) throw audio::decoder::Error(*f_.read_error);
        return false;
      }
      if (f_.rate_after_half && pos_ >= f_.frames / 2) rate_ = *f_.rate_after_half;
      size_t n = std::min(f_.block, f_.frames - pos_);
      // Cuts the block at the middle so that no block mixes two rates. With 1000 frames and blocks
      // of 480 the reads give 480, 20, 480 and 20, and rate() changes with the third.
      if (f_.rate_after_half && pos_ < f_.frames / 2) n = std::min(n, f_.frames / 2 - pos_);
      for (size_t i = 0; i < n; ++i) {
        out.push_back(f_.value);
        out.push_back(f_.value);
      }
      pos_ += n;
      return true;
    }
    uint32_t rate() const override { return rate_; }
    std::string describe() const override { return "scripted " + std::to_string(rate_) + " Hz"; }
    void seek(double seconds) override {
      {
        std::lock_guard<std::mutex> hold(script_->lock);
        script_->seeks.emplace_back(key_, seconds);
      }
      // Counted at the opening rate: 0.05 s at 48000 Hz is frame 2400. A place past the end is cut
      // to the end, so the next read finishes.
      pos_ = std::min(f_.frames, static_cast<size_t>(seconds * f_.rate));
    }

   private:
    std::shared_ptr<Script> script_;
    std::string key_;
    FileScript f_;
    size_t pos_ = 0;
    // Declared after f_, because the constructor initialises it from f_.rate and members are
    // initialised in order of declaration.
    uint32_t rate_;
  };

  class StationSource : public audio::decoder::PcmSource {
   public:
    StationSource(Attempt a, std::function<void(const std::string&)> on_title)
        : a_(std::move(a)), on_title_(std::move(on_title)) {}
    bool read(std::vector<float>& out) override {
      // Titles are announced inside the first read, on the reader's thread, and cleared so that
      // later reads do not repeat them.
      for (const auto& t : a_.titles) on_title_(t);
      a_.titles.clear();
      if (pos_ >= a_.frames) {
        if (a_.end_error) throw audio::decoder::Error(*a_.end_error);
        return false;
      }
      size_t n = std::min<size_t>(480, a_.frames - pos_);
      out.insert(out.end(), n * 2, 0.25f);
      pos_ += n;
      return true;
    }
    uint32_t rate() const override { return 48000; }
    std::string describe() const override { return "scripted stream"; }
    void seek(double) override { throw audio::decoder::Error("cannot seek a stream"); }

   private:
    Attempt a_;
    std::function<void(const std::string&)> on_title_;
    size_t pos_ = 0;
  };

  // Builds the engine's options so that opens, tags and waits go through this script. Hooks that
  // need the script capture a shared_ptr to it and copy what they need under the lock, so later
  // edits affect later opens and not sources already open.
  audio::engine::Options options(std::shared_ptr<ManualBackend> backend) {
    audio::engine::Options o;
    o.backend = std::move(backend);
    auto self = shared_from_this();
    o.open_file = [self](const std::string& path) -> std::unique_ptr<audio::decoder::PcmSource> {
      FileScript f;
      {
        std::lock_guard<std::mutex> hold(self->lock);
        // Counted before the lookup, so unknown and failing files count as opened.
        ++self->file_opens[path];
        auto it = self->files.find(path);
        if (it == self->files.end()) throw audio::decoder::Error("file not found");
        f = it->second;
      }
      // Waits without the lock, so a test can see the count rise in opens() while the open is
      // still held.
      for (int i = 0; self->hold_opens && i < 30000; ++i) std::this_thread::sleep_for(1ms);
      if (f.open_error) throw audio::decoder::Error(*f.open_error);
      if (f.decode) return audio::decoder::open_file(path);
      return std::make_unique<Source>(self, path, f);
    };
    o.read_tags = [self](const std::string& path) {
      library::tags::Info info;
      info.title = path;
      std::lock_guard<std::mutex> hold(self->lock);
      auto it = self->files.find(path);
      if (it != self->files.end()) {
        info.duration = it->second.duration;
        info.artist = it->second.artist;
        if (it->second.title) info.title = *it->second.title;
      }
      return info;
    };
    o.open_station = [self](const std::string& address,
                            std::function<void(const std::string&)> on_title)
        -> std::unique_ptr<audio::decoder::PcmSource> {
      Attempt a;
      {
        std::lock_guard<std::mutex> hold(self->lock);
        self->station_opens.push_back({address, self->now_ms.load()});
        auto& q = self->stations[address];
        // An unknown address has an empty queue and is refused. Otherwise attempts are used up in
        // order down to the last: with refused() then long_station(), the first open fails and
        // each later one gets the long station.
        if (q.empty()) {
          a.open_error = "connection refused";
        } else {
          a = q.front();
          if (q.size() > 1) q.pop_front();
        }
      }
      if (a.open_error) throw audio::decoder::Error(*a.open_error);
      return std::make_unique<StationSource>(a, std::move(on_title));
    };
    o.useful_title = [](const std::string& title, const std::string& name) {
      return !title.empty() && title != name;
    };
    o.sleep = [self](std::chrono::milliseconds d) {
      // A wait of 5000 ms moves the virtual clock by 5000 but really takes a fraction of a
      // millisecond; the short real sleep keeps retry loops from spinning.
      self->now_ms += d.count();
      std::this_thread::sleep_for(100us);
    };
    // Depends on the name alone: a path without "gone" exists even if it was not scripted, and
    // opening it then fails.
    o.exists = [](const std::string& path) { return path.find("gone") == std::string::npos; };
    return o;
  }
};

// Joins an engine to the manual backend and a Script. Sound is pulled by the test through
// render(), so the test decides how fast it is consumed.
struct Rig {
  std::shared_ptr<ManualBackend> backend = std::make_shared<ManualBackend>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  audio::ring::Consumer<float> tap;
  Engine engine;

  explicit Rig(uint32_t rate = 48000, uint32_t channels = 2, bool device = true) {
    // Set before the engine starts; with device false the engine starts without an output device.
    if (device) backend->set_device({"manual", "Manual Output", rate, channels});
    auto [producer, consumer] = audio::ring::make<float>(96000);
    tap = std::move(consumer);
    engine = Engine::start(std::move(producer), script->options(backend));
  }
  ~Rig() { engine.close(); }

  State state() {
    std::lock_guard<std::mutex> hold(engine.shared()->state_lock);
    return engine.shared()->state;
  }
  Status status() { return state().status; }
  std::string describe() {
    auto st = state();
    return std::string(audio::engine::to_text(st.status)) + " error=\"" + st.error + "\" current=" +
           std::to_string(st.current) + " seconds=" + std::to_string(st.seconds) +
           " marks=" + std::to_string(st.marks.size()) + " generation=" + std::to_string(generation());
  }
  uint64_t generation() { return engine.shared()->generation.load(); }

  // Renders one buffer and empties the tap ring.
  std::vector<float> render(size_t frames = 480) {
    // An absent buffer becomes an empty vector. The tap is emptied each time so that it does not
    // fill up in a long test.
    auto out = backend->render(frames);
    while (tap.pop()) {
    }
    return out ? *out : std::vector<float>();
  }
  // Renders until `f` holds (with a deadline); answers everything rendered.
  template <class F>
  std::vector<float> render_until(F f, size_t frames = 480,
                                  std::source_location where = std::source_location::current()) {
    // The condition is checked before each buffer, so nothing is rendered if it already holds. On
    // failure the message gives the caller's line, since the default argument is evaluated at the
    // call, and what was rendered so far is still returned.
    std::vector<float> all;
    bool ok = eventually([&] {
      if (f()) return true;
      auto out = render(frames);
      all.insert(all.end(), out.begin(), out.end());
      return false;
    });
    EXPECT_TRUE(ok) << "line " << where.line() << ": condition not reached while rendering: "
                    << describe();
    return all;
  }
  bool wait_status(Status s) {
    // Renders nothing: a status reached only as sound is consumed needs render_until.
    return eventually([&] { return status() == s; });
  }

  static std::vector<Song> files(std::initializer_list<const char*> paths) {
    std::vector<Song> out;
    for (const char* p : paths) out.push_back(Song::file(p));
    return out;
  }
  void add_file(const std::string& path, FileScript f = {}) {
    std::lock_guard<std::mutex> hold(script->lock);
    script->files[path] = f;
  }
  void add_station(const std::string& address, std::vector<Attempt> attempts) {
    std::lock_guard<std::mutex> hold(script->lock);
    script->stations[address] = std::deque<Attempt>(attempts.begin(), attempts.end());
  }
  std::vector<uint64_t> ids() {
    return engine.queue([](const audio::engine::Queue& q) {
      std::vector<uint64_t> out;
      for (const auto& e : q.entries) out.push_back(e.id);
      return out;
    });
  }
};

}  // namespace rig
