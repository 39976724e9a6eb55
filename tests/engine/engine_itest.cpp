// The engine over real parts: a private PulseAudio daemon recorded at its null sink's
// monitor, files made by sox, and a loopback station.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "audio/engine.h"
#include "audio/output_manual.h"
#include "platform/pulse_output.h"
#include "engine/rig.h"
#include "radio/station_lab.h"
#include "support/pulse.h"
#include "support/support.h"

using audio::engine::Cmd;
using audio::engine::Engine;
using audio::engine::Status;
using playlist::model::Song;
using testsupport::PulseServer;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t RATE = 48000;

template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// A stereo sine file of `seconds` at amplitude 0.5.
std::string tone(const TempDir& dir, const std::string& name, int hz, double seconds) {
  std::string path = (dir / name).string();
  testsupport::run_ok({"sox", "-n", "-r", std::to_string(RATE), "-c", "2", "-e", "floating-point",
                       "-b", "32", path, "synth", std::to_string(seconds), "sine", std::to_string(hz),
                       "vol", "0.5"});
  return path;
}

struct Live {
  PulseServer server{RATE, 2};
  Engine engine;
  audio::ring::Consumer<float> tap;

  Live() {
    if (!server.ok()) return;
    server.use();
    audio::engine::Options o;
    // A longer target than the program's own keeps a loaded test machine from underrunning.
    o.backend = std::make_shared<platform::pulse::PulseBackend>(platform::pulse::Options{100ms});
    auto [producer, consumer] = audio::ring::make<float>(96000);
    tap = std::move(consumer);
    engine = Engine::start(std::move(producer), o);
  }
  ~Live() { engine.close(); }

  Status status() {
    std::lock_guard<std::mutex> hold(engine.shared()->state_lock);
    return engine.shared()->state.status;
  }
  uint64_t frames() const { return engine.shared()->meters->frames.load(); }
  // Dropouts: the engine's own underruns and the gaps the server reported (a busy machine
  // causes them, which makes a gap test inconclusive).
  uint64_t underruns() const {
    return engine.shared()->meters->underruns.load() + engine.shared()->meters->server_gaps.load();
  }
};

// Index of the first left sample above `level`, from `from` on (npos when none).
size_t onset(const std::vector<float>& s, size_t from = 0, float level = 0.01f) {
  for (size_t i = from - from % 2; i < s.size(); i += 2) {
    if (std::fabs(s[i]) > level) return i / 2;
  }
  return std::string::npos;
}

double peak(const std::vector<float>& s, size_t first, size_t frames) {
  double top = 0;
  for (size_t f = first; f < first + frames; ++f) top = std::max(top, double(std::fabs(s[2 * f])));
  return top;
}

// Zero crossings of the left channel in [first, first + frames).
int crossings(const std::vector<float>& s, size_t first, size_t frames) {
  int n = 0;
  for (size_t f = first + 1; f < first + frames; ++f) {
    if ((s[2 * f - 2] < 0) != (s[2 * f] < 0)) ++n;
  }
  return n;
}

}  // namespace

TEST(EngineLive, PlaysAtTheSquareOfTheVolume) {
  TempDir dir;
  auto file = tone(dir, "a440.wav", 440, 3);
  Live live;
  ASSERT_TRUE(live.server.ok()) << live.server.error();
  auto rec = live.server.record();
  live.engine.send(Cmd{Cmd::Replace{{Song::file(file)}, 0}});
  size_t start = std::string::npos;
  ASSERT_TRUE(eventually([&] {
    auto s = rec->so_far();
    start = onset(s);
    return start != std::string::npos && s.size() / 2 > start + RATE;
  }));
  auto s = rec->stop();
  // After the fade-in (well under 0.1 s), 0.5 s of the tone at 0.5 x 0.7^2. The peak is
  // measured rather than the mean power: a busy machine can leave short gaps in the
  // recording, which lower the power but not the amplitude of what was played.
  const double want = 0.5 * 0.49;
  const double got = peak(s, start + RATE / 5, RATE / 2);
  EXPECT_NEAR(20 * std::log10(got / want), 0.0, 0.5) << got << " vs " << want;
  std::lock_guard<std::mutex> hold(live.engine.shared()->state_lock);
  EXPECT_EQ(live.engine.shared()->state.device, "Test Null Output (48000 Hz)");
}

TEST(EngineLive, TwoFilesPlayBackToBackWithoutAGap) {
  TempDir dir;
  auto a = tone(dir, "a.wav", 440, 1);
  auto b = tone(dir, "b.wav", 1000, 1);
  Live live;
  ASSERT_TRUE(live.server.ok()) << live.server.error();
  auto rec = live.server.record();
  live.engine.send(Cmd{Cmd::Replace{{Song::file(a), Song::file(b)}, 0}});
  ASSERT_TRUE(eventually([&] { return live.status() == Status::Playing; }));
  const uint64_t underruns = live.underruns();
  // (The ring runs dry at the end of the queue, while the player waits to see it empty:
  // those last callbacks count as underruns, so count only up to just before the end.)
  ASSERT_TRUE(eventually([&] { return live.frames() >= 2 * RATE - RATE / 10; }));
  const bool underran = live.underruns() != underruns;
  ASSERT_TRUE(eventually([&] { return live.status() == Status::Stopped; }));
  // Let the last of it reach the monitor.
  const size_t heard = rec->so_far().size();
  ASSERT_TRUE(eventually([&] { return rec->so_far().size() > heard + RATE / 2; }));
  auto s = rec->stop();
  if (underran) GTEST_SKIP() << "the output underran: inconclusive";

  const size_t start = onset(s);
  ASSERT_NE(start, std::string::npos);
  // No silent stretch (1 ms) from the start of the first tone to near the end of the second.
  size_t quiet = 0, longest = 0;
  for (size_t f = start; f < start + 2 * RATE - RATE / 20 && 2 * f < s.size(); ++f) {
    quiet = std::fabs(s[2 * f]) < 0.02f ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  EXPECT_LT(longest, RATE / 1000u);
  // The tone changes one second after the start: 10 ms windows cross zero about 9 times
  // at 440 Hz and 20 times at 1,000 Hz.
  size_t boundary = 0;
  for (size_t f = start; f + 480 < s.size() / 2; f += 48) {
    if (crossings(s, f, 480) >= 15) {
      boundary = f;
      break;
    }
  }
  EXPECT_NEAR(double(boundary) - double(start), double(RATE), RATE * 0.03);
}

TEST(EngineLive, PauseIsSilentAndResumeGoesOnFromThere) {
  TempDir dir;
  auto file = tone(dir, "long.wav", 440, 8);
  Live live;
  ASSERT_TRUE(live.server.ok()) << live.server.error();
  auto rec = live.server.record();
  live.engine.send(Cmd{Cmd::Replace{{Song::file(file)}, 0}});
  ASSERT_TRUE(eventually([&] { return live.frames() > RATE; }));
  live.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(eventually([&] { return live.status() == Status::Paused; }));
  // The position stops once the fade-out is over.
  uint64_t stopped = 0;
  ASSERT_TRUE(eventually([&] {
    uint64_t f = live.frames();
    std::this_thread::sleep_for(50ms);
    stopped = live.frames();
    return f == stopped;
  }));
  // What the monitor records lags behind by the output's latency: skip 0.3 s of it.
  const size_t paused_at = rec->so_far().size() + 2 * RATE * 3 / 10;
  ASSERT_TRUE(eventually([&] { return rec->so_far().size() > paused_at + 2 * RATE; }));
  EXPECT_EQ(live.frames(), stopped);
  auto during = rec->so_far();
  float loudest = 0;
  for (size_t i = paused_at; i < during.size(); ++i) loudest = std::max(loudest, std::fabs(during[i]));
  EXPECT_LT(loudest, 1e-4f);

  live.engine.send(Cmd{Cmd::Play{}});
  ASSERT_TRUE(eventually([&] { return live.status() == Status::Playing; }));
  ASSERT_TRUE(eventually([&] { return live.frames() > stopped + RATE / 2; }));
  const size_t resumed = during.size();
  ASSERT_TRUE(eventually([&] { return onset(rec->so_far(), resumed) != std::string::npos; }));
}

// What follows `key` on each sink input's line of that name in pactl's listing, up to the
// line's end (the recorder is a source output, not listed).
std::vector<std::string> sink_input_field(const PulseServer& server, const std::string& key) {
  const std::string listing = server.pactl({"list", "sink-inputs"}).output;
  std::vector<std::string> out;
  for (size_t at = 0; (at = listing.find(key, at)) != std::string::npos;) {
    at += key.size();
    out.push_back(listing.substr(at, listing.find('\n', at) - at));
  }
  return out;
}

// The corked flag of every sink input on the server, as the sound server reports it.
std::vector<bool> corked(const PulseServer& server) {
  std::vector<bool> out;
  for (const auto& v : sink_input_field(server, "Corked: ")) out.push_back(v == "yes");
  return out;
}

// The microseconds queued in each sink input's buffer ("Buffer Latency: N usec").
std::vector<long> buffered_us(const PulseServer& server) {
  std::vector<long> out;
  for (const auto& v : sink_input_field(server, "Buffer Latency: ")) {
    long n = -1;
    std::from_chars(v.data(), v.data() + v.size(), n);
    out.push_back(n);
  }
  return out;
}

// After "stop" and after "pause" the sound server stops mixing our stream once it has
// faded out, with nothing left in its buffer to delay the next sound; "play" runs it
// again, sound arrives, and a resume goes on from where it stood. A stop while nothing
// plays leaves the stream stopped.
TEST(EngineLive, TheStreamIsCorkedWhileNothingPlays) {
  TempDir dir;
  auto file = tone(dir, "long.wav", 440, 20);
  Live live;
  ASSERT_TRUE(live.server.ok()) << live.server.error();
  const std::vector<bool> idle{true}, running{false};
  // An engine that has played nothing yet is quiet too.
  ASSERT_TRUE(eventually([&] { return corked(live.server) == idle; })) << live.server.pactl({"list", "sink-inputs"}).output;

  auto rec = live.server.record();
  live.engine.send(Cmd{Cmd::Replace{{Song::file(file)}, 0}});
  ASSERT_TRUE(eventually([&] { return live.frames() > RATE / 2; }));
  EXPECT_EQ(corked(live.server), running);
  ASSERT_TRUE(eventually([&] { return onset(rec->so_far()) != std::string::npos; }));

  const uint64_t generation = live.engine.shared()->generation.load();
  live.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(eventually([&] { return corked(live.server) == idle; }));
  const uint64_t stood = live.frames();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(live.frames(), stood);
  EXPECT_EQ(corked(live.server), idle);

  const size_t before_resume = rec->so_far().size();
  live.engine.send(Cmd{Cmd::Play{}});
  ASSERT_TRUE(eventually([&] { return live.frames() > stood + RATE / 4; }));
  EXPECT_EQ(corked(live.server), running);
  EXPECT_EQ(live.status(), Status::Playing);
  EXPECT_EQ(live.engine.shared()->generation.load(), generation) << "the same player went on";
  EXPECT_EQ(live.engine.shared()->meters->generation.load(), generation);
  ASSERT_TRUE(eventually([&] { return onset(rec->so_far(), before_resume) != std::string::npos; }));

  live.engine.send(Cmd{Cmd::Stop{}});
  ASSERT_TRUE(eventually([&] { return live.status() == Status::Stopped; }));
  ASSERT_TRUE(eventually([&] { return corked(live.server) == idle; }));

  EXPECT_EQ(buffered_us(live.server), std::vector<long>{0});

  const size_t before_play = rec->so_far().size();
  live.engine.send(Cmd{Cmd::Play{}});
  ASSERT_TRUE(eventually([&] { return onset(rec->so_far(), before_play) != std::string::npos; }));
  EXPECT_EQ(corked(live.server), running);

  live.engine.send(Cmd{Cmd::Pause{}});
  ASSERT_TRUE(eventually([&] { return corked(live.server) == idle; }));
  live.engine.send(Cmd{Cmd::Stop{}});
  ASSERT_TRUE(eventually([&] { return live.status() == Status::Stopped; }));
  // Longer than a stream that started would take to go quiet and stop again.
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(corked(live.server), idle) << i;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(EngineLive, RecoversWhenTheSoundServerComesBack) {
  TempDir dir;
  auto file = tone(dir, "long.wav", 440, 10);
  Live live;
  ASSERT_TRUE(live.server.ok()) << live.server.error();
  live.engine.send(Cmd{Cmd::Replace{{Song::file(file)}, 0}});
  ASSERT_TRUE(eventually([&] { return live.frames() > RATE / 2; }));

  testing::internal::CaptureStderr();
  live.server.kill();
  ASSERT_TRUE(live.server.start()) << live.server.error();
  auto rec = live.server.record();
  // The next seek reopens on the new server and plays on from there.
  live.engine.send(Cmd{Cmd::Seek{2.0}});
  const bool sound = eventually([&] { return onset(rec->so_far()) != std::string::npos; });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sound) << log;
  EXPECT_NE(log.find("audio output: device no longer available"), std::string::npos) << log;
  EXPECT_NE(log.find("audio output: reopened on Test Null Output (48000 Hz)"), std::string::npos)
      << log;
  EXPECT_EQ(live.status(), Status::Playing);
}

TEST(EngineLive, ALocalStationPlaysWithItsTitles) {
  station_lab::Lab lab;
  auto backend = std::make_shared<audio::output::ManualBackend>();
  backend->set_device({"manual", "Manual", RATE, 2});
  auto [producer, consumer] = audio::ring::make<float>(96000);
  audio::engine::Options o;
  o.backend = backend;
  Engine engine = Engine::start(std::move(producer), o);
  const std::string address = lab.url("/icy?metaint=8000&titles=Lab%20Radio|Artist%20-%20Song");
  engine.send(Cmd{Cmd::Replace{{Song::radio("Lab Radio", address)}, 0}});
  auto state = [&] {
    std::lock_guard<std::mutex> hold(engine.shared()->state_lock);
    return engine.shared()->state;
  };
  // Rendering keeps the ring moving as a device would.
  ASSERT_TRUE(eventually([&] {
    backend->render(4800);
    while (consumer.pop()) {
    }
    auto st = state();
    return st.status == Status::Playing && !st.marks.empty() && st.marks.back().title == "Artist - Song";
  })) << state().error;
  auto st = state();
  EXPECT_TRUE(st.marks.back().live);
  EXPECT_EQ(st.marks.back().stream, address);
  EXPECT_FALSE(st.marks.back().detail.empty());
  auto reports = engine.take_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].replacement, address);
  engine.close();
}

// Decoded files back to back, each part at its own rate and channel count, through the
// engine on the manual output: every part plays out, in order, at its own pitch.
TEST(EngineDecoded, BackToBackFilesAtOtherRatesAndChannelCounts) {
  rig::Rig r;
  rig::FileScript real;
  real.decode = true;
  // Mono 880 Hz at 22.05 kHz then stereo 440 Hz at 44.1 kHz in one MP3; a stereo WAV of
  // 1,000 Hz at 48 kHz; a mono WAV of 440 Hz at 44.1 kHz.
  std::vector<Song> songs;
  for (const char* name : {"mono_then_stereo.mp3", "tone_f32.wav", "mono.wav"}) {
    const std::string path = decoder_test::fixture(name).string();
    r.add_file(path, real);
    songs.push_back(Song::file(path));
  }
  r.engine.send(Cmd{Cmd::Replace{songs, 0}});
  ASSERT_TRUE(r.wait_status(Status::Playing));
  auto rendered = r.render_until([&] { return r.status() == Status::Stopped; });
  EXPECT_EQ(r.state().error, "");
  // The manual output renders faster than the player decodes: drop the silence of the
  // callbacks that found the ring short (exact zeros) to keep what was played.
  std::vector<float> out;
  for (size_t i = 0; i + 1 < rendered.size(); i += 2) {
    if (rendered[i] == 0.0f && rendered[i + 1] == 0.0f) continue;
    out.push_back(rendered[i]);
    out.push_back(rendered[i + 1]);
  }
  // The tone of each 100 ms window from its zero crossings (two a period); runs of three or
  // more windows of one tone are the parts (a window across a join gives an odd value).
  std::vector<std::pair<int, int>> runs;
  size_t loud = 0;
  for (size_t f = 0; f + RATE / 10 <= out.size() / 2; f += RATE / 10) {
    if (peak(out, f, RATE / 10) < 0.01) continue;
    loud += RATE / 10;
    int hz = static_cast<int>(std::lround(crossings(out, f, RATE / 10) * 5 / 20.0) * 20);
    if (runs.empty() || runs.back().first != hz) runs.push_back({hz, 0});
    ++runs.back().second;
  }
  std::vector<int> parts;
  for (auto [hz, count] : runs)
    if (count >= 3) parts.push_back(hz);
  EXPECT_EQ(parts, (std::vector<int>{880, 440, 1000, 440}));
  // About four seconds of sound in all (the MP3 parts keep the encoder's padding).
  EXPECT_NEAR(double(loud), 4.0 * RATE, 0.3 * RATE);
}
