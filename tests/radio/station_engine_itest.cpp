// A lab station played end to end by the engine's player: stream opening, ICY titles,
// decoding and resampling into a manual output, and the title in the "engine" event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/decoder.h"
#include "commands/events.h"
#include "engine/rig.h"
#include "radio/icy.h"
#include "radio/station_lab.h"
#include "radio/stream.h"
#include "support/fake_app.h"

TEST(StationEngine, PlaysALabStationWithItsLiveTitle) {
  station_lab::Lab lab;
  auto backend = std::make_shared<audio::output::ManualBackend>();
  backend->set_device({"manual", "Manual Output", 48000, 2});
  auto script = std::make_shared<rig::Script>();
  audio::engine::Options options = script->options(backend);
  options.open_station = [](const std::string& address, std::function<void(const std::string&)> on_title) {
    auto opened = radio::stream::open(address, std::move(on_title));
    return audio::decoder::open_stream(std::move(opened.reader), opened.content_type);
  };
  options.useful_title = [](const std::string& title, const std::string& name) { return radio::useful_title(title, name); };
  auto [producer, tap] = audio::ring::make<float>(96000);
  auto engine = audio::engine::Engine::start(std::move(producer), options);

  const std::string address = lab.url("/icy?metaint=4000&titles=Lab FM|Lab Artist - Lab Song");
  engine.send(rig::Cmd{rig::Cmd::Replace{{rig::Song::radio("Lab FM", address)}, 0}});
  auto state = [&] {
    std::lock_guard<std::mutex> hold(engine.shared()->state_lock);
    return engine.shared()->state;
  };
  // The events thread's rounds, as the program runs them, with a window-less app.
  auto app = testsupport::FakeApp::create();
  commands::EventsRound round(*app, engine);
  std::vector<float> heard;
  // The station's own name as a title is not shown; the song that follows is, and it
  // reaches the windows in the "engine" event.
  nlohmann::json last;
  bool titled = rig::eventually([&] {
    auto out = backend->render(4800);
    while (tap.pop()) {
    }
    if (out) heard.insert(heard.end(), out->begin(), out->end());
    if (round.run()) last = app->events().back().second;
    return last.is_object() && last["status"] == "playing" && last["title"] == "Lab Artist - Lab Song";
  }, std::chrono::seconds(60));
  auto st = state();
  ASSERT_TRUE(titled) << audio::engine::to_text(st.status) << " " << st.error << " " << last.dump();
  EXPECT_EQ(last["live"], true);
  EXPECT_EQ(last["source"], "Lab FM");
  EXPECT_EQ(last["stream"], address);
  for (const auto& [name, payload] : app->events()) {
    if (name == "engine") {
      EXPECT_NE(payload["title"], "Lab FM");
    }
  }
  EXPECT_TRUE(st.marks.back().live);
  EXPECT_EQ(st.marks.back().detail, "mp3 44100 Hz (FFmpeg)");
  EXPECT_EQ(st.marks.back().source, "Lab FM");
  // What reaches the output is the station's 440 Hz tone at the output's rate. A busy
  // machine lets the network or the decoder fall behind the renders, and a buffer that ran
  // dry part way holds a stretch of silence; only buffers that sound from start to end are
  // measured, each on its own, so neither a gap nor the seam between two of them moves the
  // pitch.
  struct Crossings {
    int count = 0;
    size_t span = 0;  // frames from the first upward crossing to the last
  };
  auto crossings = [](const std::vector<float>& block) {
    Crossings c;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < block.size() / 2; ++i) {
      if (block[(i - 1) * 2] < 0 && block[i * 2] >= 0) {
        if (!c.count) first = i;
        last = i;
        ++c.count;
      }
    }
    c.span = last - first;
    return c;
  };
  auto silent = [](const float* frame) { return std::fabs(frame[0]) < 1e-6f && std::fabs(frame[1]) < 1e-6f; };
  auto whole = [&](const std::vector<float>& block) {
    for (size_t i = 1; i < block.size() / 2; ++i)
      if (silent(&block[(i - 1) * 2]) && silent(&block[i * 2])) return false;
    return true;
  };
  std::vector<Crossings> measured;
  EXPECT_TRUE(rig::eventually([&] {
    auto out = backend->render(4800);
    while (tap.pop()) {
    }
    if (out && whole(*out))
      measured.push_back(crossings(*out));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return measured.size() >= 20u;  // two seconds of sound
  }, std::chrono::seconds(60)));
  ASSERT_GE(measured.size(), 20u);
  int periods = 0;
  size_t span = 0;
  for (auto it = measured.end() - 20; it != measured.end(); ++it) {
    if (it->count < 2) continue;
    periods += it->count - 1;
    span += it->span;
  }
  ASSERT_GT(span, 0u);
  EXPECT_NEAR(periods * 48000.0 / static_cast<double>(span), 440, 5);
  engine.close();
}
