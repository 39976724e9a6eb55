// Dropouts under load: plays a paced loopback station (128 kbit/s MP3 from the test station
// lab) for a minute with busy threads on every core but one, in the program's engine and in
// `mpv --no-video`, on one private PulseAudio daemon whose debug log is the instrument for
// both: it names the stream each time that stream's queue ran dry. For the engine the table
// also gives its own gap meter (`Meters::server_gaps`, the underflows the server reported
// to it), which must agree with the daemon's count.
//
// Both players play at once, so that they meet the same load (the machine's own varies from
// minute to minute): a round is one minute of both. VANTU_DROPOUT_SECONDS sets its length
// (default 60), VANTU_DROPOUT_ROUNDS the number of rounds (default 1), and
// VANTU_DROPOUT_TARGET_MS the engine's stream target length (default the program's own), to
// try another. Exits with 1 when a player did not play or the gap meter disagrees.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "commands/play_station.h"
#include "platform/pulse_output.h"
#include "station_rig.h"

namespace {

using namespace std::chrono_literals;
using audio::engine::Cmd;
using benchrig::clock_type;

// The media name the engine's output stream has at the sound server.
constexpr const char* OUR_STREAM = "playback";
constexpr const char* STATION = "/live?file=long.mp3&kbps=128";

int env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  int n = 0;
  if (!v || std::from_chars(v, v + std::strlen(v), n).ec != std::errc() || n <= 0) return fallback;
  return n;
}

// Threads that spin until destroyed: every core but one busy.
class Load {
 public:
  Load() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i + 1 < cores; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t x = 1;
        while (!done_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1442695040888963407ull;
      });
    }
  }
  ~Load() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }
  size_t size() const { return threads_.size(); }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// One round: both players over the same span, from before they start until after they stop.
struct Round {
  double seconds = 0;
  std::map<std::string, int> logged;  // the daemon's underruns by stream
  long meter = 0;                     // our gap meter
  bool ok = false;
  const char* failed = "";
};

struct Bench {
  benchrig::Sink sink{benchrig::Sink::Log::Debug};
  pid_t lab = -1;
  std::shared_ptr<benchrig::StationApp> app = std::make_shared<benchrig::StationApp>();
  audio::engine::Engine engine;
  std::string base;
  std::chrono::milliseconds target{0};
  bool ok = false;

  Bench() {
    if (!benchrig::write_tone(sink.dir() / "long.mp3", "128k", "mp3")) return;
    base = benchrig::start_lab(sink.dir(), lab);
    if (base.empty() || !sink.listen()) return;
    auto [producer, consumer] = audio::ring::make<float>(96000);
    audio::engine::Options o;
    platform::pulse::Options po;
    po.target = std::chrono::milliseconds(env_number("VANTU_DROPOUT_TARGET_MS", static_cast<int>(po.target.count())));
    target = po.target;
    o.backend = std::make_shared<platform::pulse::PulseBackend>(po);
    engine = audio::engine::Engine::start(std::move(producer), o);
    app->manage(std::make_shared<audio::engine::Engine>(engine));
    ok = true;
  }

  // Both players at once, so that both meet the same load: the engine plays the station
  // through play_station and mpv the same address, for `length` after the first sound.
  Round play(std::chrono::seconds length) {
    Round r;
    const uintmax_t from = sink.log_size();
    const uint64_t gaps = engine.shared()->meters->server_gaps.load();
    const auto start = clock_type::now();
    commands::play_station(*app, radio::browser_api::Station::manual(base + STATION, "Bench FM"));
    pid_t mpv = benchrig::spawn({"mpv", "--no-video", "--no-config", "--really-quiet", "--ao=pulse", base + STATION});
    if (mpv <= 0) r.failed = "mpv is not installed";
    if (mpv > 0 && !sink.wait_for(true, start, 20s)) r.failed = "no sound";
    const auto sounding = clock_type::now();
    if (!*r.failed) std::this_thread::sleep_for(length);
    r.seconds = std::chrono::duration<double>(clock_type::now() - sounding).count();
    if (mpv > 0 && waitpid(mpv, nullptr, WNOHANG) != 0) r.failed = "mpv ended early", mpv = -1;
    if (engine.snapshot().status != audio::engine::Status::Playing) r.failed = "the engine stopped playing";
    benchrig::stop(mpv);
    engine.send(Cmd{Cmd::Stop{}});
    // Until the fade is over, the stream is quiet and the last underflow notices are in.
    sink.wait_for(false, clock_type::now(), 5s);
    std::this_thread::sleep_for(800ms);
    r.logged = sink.underruns(from, sink.log_size());
    r.meter = static_cast<long>(engine.shared()->meters->server_gaps.load() - gaps);
    r.ok = !*r.failed;
    return r;
  }
};

int logged_for(const std::map<std::string, int>& m, bool ours) {
  int n = 0;
  for (const auto& [name, count] : m) n += (name == OUR_STREAM) == ours ? count : 0;
  return n;
}

}  // namespace

int main() {
  const auto length = std::chrono::seconds(env_number("VANTU_DROPOUT_SECONDS", 60));
  const int rounds = env_number("VANTU_DROPOUT_ROUNDS", 1);
  auto* b = new Bench();  // left to the process exit with the engine's threads
  int status = 0;
  if (!b->ok) {
    std::printf("no PulseAudio daemon, station lab or ffmpeg\n");
    status = 1;
  } else {
    Load load;
    std::printf("%zu busy threads, %d round(s) of %lld s, both players at once; our target length %lld ms\n",
                load.size(), rounds, static_cast<long long>(length.count()),
                static_cast<long long>(b->target.count()));
    std::printf("round  seconds  ours: daemon  gap meter  mpv: daemon  streams\n");
    int ours_total = 0, mpv_total = 0, disagree = 0;
    for (int i = 0; i < rounds; ++i) {
      Round r = b->play(length);
      if (!r.ok) {
        std::printf("%5d  did not play: %s\n", i + 1, r.failed);
        status = 1;
        continue;
      }
      const int ours = logged_for(r.logged, true), mpv = logged_for(r.logged, false);
      std::string streams;
      for (const auto& [name, count] : r.logged) streams += " '" + name + "': " + std::to_string(count);
      std::printf("%5d  %7.1f  %12d  %9ld  %11d %s\n", i + 1, r.seconds, ours, r.meter, mpv, streams.c_str());
      ours_total += ours;
      mpv_total += mpv;
      if (ours != r.meter) ++disagree;
    }
    std::printf("underruns in all: ours %d, mpv %d; our gap meter %s the daemon\n", ours_total, mpv_total,
                disagree ? "DISAGREES with" : "agrees with");
    if (disagree) status = 1;
  }
  if (b->ok) b->engine.close();
  benchrig::stop(b->lab);
  b->sink.shutdown();
  std::fflush(nullptr);
  std::_Exit(status);
}
