// The tap thread beside an engine on a real PulseAudio daemon: asleep while the output's
// stream is stopped, sending again once sound flows.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "audio/engine.h"
#include "audio/tap.h"
#include "commands/pcm.h"
#include "platform/pulse_output.h"
#include "support/fake_app.h"
#include "support/pulse.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// The ids of this process's threads called `name`.
std::vector<std::string> threads_named(const std::string& name) {
  std::vector<std::string> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) out.emplace_back(e->d_name);
  }
  closedir(dir);
  return out;
}

// How often the thread has gone to sleep of its own accord (it does once per 15 ms
// round while it runs).
long voluntary_switches(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Whether any frame from `from` on carries sound (a left byte away from silence's 128).
bool sound_in(const std::vector<commands::Bytes>& frames, size_t from) {
  for (size_t i = from; i < frames.size(); ++i) {
    for (size_t b = 16; b < 16 + audio::tap::WINDOW_FRAMES; ++b) {
      if (frames[i].data[b] < 100 || frames[i].data[b] > 156) return true;
    }
  }
  return false;
}

TEST(TapPulse, SleepsWhileTheStreamIsStoppedAndSendsAgainOncePlaying) {
  testsupport::TempDir dir;
  const std::string file = (dir / "tone.wav").string();
  testsupport::run_ok({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                       file, "synth", "5", "sine", "440", "vol", "0.5"});
  testsupport::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.use();
  commands::ASLEEP.store(false);
  // The tap thread is never joined: its subscriber list lives as long as the process.
  static commands::PcmSubscribers subscribers;
  auto channel = std::make_shared<testsupport::FakeChannel>();
  {
    std::lock_guard lock(subscribers.mutex);
    subscribers.list.push_back({"visualizer", channel});
  }
  auto [producer, consumer] = audio::ring::make<float>(audio::tap::RING_SAMPLES);
  audio::engine::Options o;
  o.backend = std::make_shared<platform::pulse::PulseBackend>(platform::pulse::Options{100ms});
  auto engine = audio::engine::Engine::start(std::move(producer), o);
  audio::tap::start(std::move(consumer), engine, subscribers);
  const auto& meters = engine.shared()->meters;

  // Nothing has played yet: the stream stops, and then so does the tap thread.
  ASSERT_TRUE(eventually([&] { return meters->stopped.load(); }));
  const auto tap = threads_named("audio-tap");
  ASSERT_EQ(tap.size(), 1u);
  // A stretch of 400 ms (26 rounds if it kept running) in which it sends nothing and
  // does not wake; a round that had begun, on a busy machine, may fall into the first.
  size_t sent = 0;
  long switches = 0;
  const bool asleep = eventually(
      [&] {
        sent = channel->frames().size();
        switches = voluntary_switches(tap[0]);
        std::this_thread::sleep_for(400ms);
        return channel->frames().size() == sent && voluntary_switches(tap[0]) <= switches + 1;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(asleep) << "the tap thread kept waking: " << voluntary_switches(tap[0]) - switches;

  engine.send(audio::engine::Cmd{audio::engine::Cmd::Replace{{playlist::model::Song::file(file)}, 0}});
  ASSERT_TRUE(eventually([&] { return sound_in(channel->frames(), sent); }));
  EXPECT_FALSE(meters->stopped.load());
  EXPECT_GT(voluntary_switches(tap[0]), switches + 1);
  engine.close();
}

}  // namespace
