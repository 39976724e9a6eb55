/*
 * Runs the PulseAudio backend against a server started for the test and checks the sound and the
 * errors that come back. A test selects the server before it constructs the backend, asks for the
 * default output, builds a stream from that device and the callbacks, and starts it. What the
 * callbacks share with the test thread is atomic or behind the Errors lock. The last test goes
 * without a server and expects a message instead of a device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/pulse_output.h"
#include "support/pulse.h"

using audio::output::Callbacks;
using audio::output::Device;
using audio::output::ErrorKind;
using platform::pulse::PulseBackend;
using testsupport::PulseServer;
using namespace std::chrono_literals;

namespace {

template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more check after the deadline, so a condition that came true during the last 10 ms sleep
  // still counts.
  return f();
}

// size() takes the lock itself and std::mutex is not recursive, so code that already holds the
// lock must read seen directly, as the ends of the tests do.
struct Errors {
  std::mutex lock;
  std::vector<std::pair<ErrorKind, std::string>> seen;
  size_t size() {
    std::lock_guard<std::mutex> hold(lock);
    return seen.size();
  }
};

}  // namespace

TEST(PulseOutput, DefaultSinkPlaysWhatIsRendered) {
  PulseServer server(48000, 2);
  ASSERT_TRUE(server.ok()) << server.error();
  server.use();
  PulseBackend backend;
  auto dev = backend.default_output();
  ASSERT_TRUE(std::holds_alternative<Device>(dev)) << std::get<std::string>(dev);
  Device device = std::get<Device>(dev);
  EXPECT_EQ(device.name, PulseServer::DESCRIPTION);
  EXPECT_EQ(device.rate, 48000u);
  EXPECT_EQ(device.channels, 2u);

  std::atomic<uint64_t> frames{0}, latency{0}, min_latency{UINT64_MAX}, max_latency{0};
  std::atomic<bool> started{false};
  Errors errors;
  Callbacks cb;
  cb.render = [&](float* out, size_t n, uint32_t ch, uint64_t lat) {
    started = true;
    for (size_t i = 0; i < n; ++i) {
      // The phase counts from the frames of earlier buffers, so the tone runs on without a jump
      // where buffers meet. One cycle is 48 frames: frame 12 is the crest, 0.5 on the left and
      // -0.5 on the right.
      float v = 0.5f * std::sin(2.0 * M_PI * 1000.0 * double(frames + i) / 48000.0);
      out[i * ch] = v;
      out[i * ch + 1] = -v;
    }
    frames += n;
    latency = lat;
    if (lat < min_latency) min_latency = lat;
    if (lat > max_latency) max_latency = lat;
  };
  cb.error = [&](ErrorKind k, const std::string& t) {
    std::lock_guard<std::mutex> hold(errors.lock);
    errors.seen.emplace_back(k, t);
  };
  // Recording begins before the stream exists and may open with silence, so the check further down
  // looks for peaks and not for positions.
  auto rec = server.record();
  auto built = backend.build(device, cb);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<audio::output::Stream>>(built))
      << std::get<std::string>(built);
  auto stream = std::move(std::get<std::unique_ptr<audio::output::Stream>>(built));
  // Built streams are corked: nothing is asked for before start.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(started);
  ASSERT_EQ(stream->start(), std::nullopt);
  ASSERT_TRUE(eventually([&] { return frames > 48000; }));
  // The latency figure is steady from the first callback on (the sink's share is read
  // once the stream runs) and about the target length: buffer and sink latency together.
  const uint64_t target_us = uint64_t(platform::pulse::Options{}.target.count()) * 1000;
  EXPECT_GE(latency.load(), target_us * 3 / 4);
  EXPECT_LE(latency.load(), target_us * 5 / 4);
  EXPECT_EQ(min_latency.load(), max_latency.load());

  // The monitor carries the tone at its level on both channels (opposite signs).
  ASSERT_TRUE(eventually([&] { return rec->so_far().size() > 48000 * 2; }));
  auto samples = rec->stop();
  float peak_l = 0, peak_r = 0;
  // Samples are interleaved, left then right. The right one is negated before its maximum is
  // taken, so a trough of -0.5 counts as a peak of 0.5.
  for (size_t i = 0; i + 1 < samples.size(); i += 2) {
    peak_l = std::max(peak_l, samples[i]);
    peak_r = std::max(peak_r, -samples[i + 1]);
  }
  EXPECT_NEAR(peak_l, 0.5f, 0.01f);
  EXPECT_NEAR(peak_r, 0.5f, 0.01f);
  EXPECT_EQ(errors.size(), 0u);

  // Losing the server is reported once as a lost device.
  server.kill();
  ASSERT_TRUE(eventually([&] { return errors.size() > 0; }));
  // Leaves time for a second report to arrive; without the wait the count of one would prove
  // little.
  std::this_thread::sleep_for(200ms);
  std::lock_guard<std::mutex> hold(errors.lock);
  ASSERT_EQ(errors.seen.size(), 1u);
  EXPECT_EQ(errors.seen[0].first, ErrorKind::DeviceGone);
  EXPECT_EQ(errors.seen[0].second, "device no longer available");
}

TEST(PulseOutput, MoveToSinkOfAnotherRateIsAnInvalidConfiguration) {
  PulseServer server(48000, 2);
  ASSERT_TRUE(server.ok()) << server.error();
  server.use();
  ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=other", "rate=44100",
                          "format=float32le"}).status, 0);
  // Something plays on it at 44.1 kHz, so the server cannot switch it to our rate.
  auto busy = server.play_silence("other", 44100);
  // The short listing separates its fields with tabs, so a tab means the silent player is listed.
  // It has to be there before the snapshot below, or it could be taken for our stream.
  ASSERT_TRUE(eventually([&] {
    return server.pactl({"list", "short", "sink-inputs"}).output.find('\t') != std::string::npos;
  }));
  auto before = server.pactl({"list", "short", "sink-inputs"}).output;
  PulseBackend backend;
  auto dev = backend.default_output();
  ASSERT_TRUE(std::holds_alternative<Device>(dev)) << std::get<std::string>(dev);
  Errors errors;
  Callbacks cb;
  cb.render = [](float* out, size_t n, uint32_t ch, uint64_t) { std::fill(out, out + n * ch, 0.0f); };
  cb.error = [&](ErrorKind k, const std::string& t) {
    std::lock_guard<std::mutex> hold(errors.lock);
    errors.seen.emplace_back(k, t);
  };
  auto built = backend.build(std::get<Device>(dev), cb);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<audio::output::Stream>>(built));
  auto stream = std::move(std::get<std::unique_ptr<audio::output::Stream>>(built));
  ASSERT_EQ(stream->start(), std::nullopt);
  // Move our stream (the sink input that was not there before) to the 44.1 kHz sink.
  auto list = server.pactl({"list", "short", "sink-inputs"});
  ASSERT_EQ(list.status, 0);
  std::string id;
  size_t pos = 0;
  while (pos < list.output.size()) {
    size_t end = list.output.find('\n', pos);
    std::string line = list.output.substr(pos, end - pos);
    // A line missing from the snapshot is new, and the text up to its first tab is the id that
    // move-sink-input needs.
    if (!line.empty() && before.find(line) == std::string::npos) id = line.substr(0, line.find('\t'));
    pos = end == std::string::npos ? list.output.size() : end + 1;
  }
  ASSERT_FALSE(id.empty()) << list.output;
  ASSERT_EQ(server.pactl({"move-sink-input", id, "other"}).status, 0);
  ASSERT_TRUE(eventually([&] { return errors.size() > 0; }));
  std::lock_guard<std::mutex> hold(errors.lock);
  EXPECT_EQ(errors.seen[0].first, ErrorKind::ConfigInvalid);
  EXPECT_EQ(errors.seen[0].second, "configuration invalid");
}

TEST(PulseOutput, NoServerIsAnError) {
  testsupport::TempDir dir;
  // A socket path in a fresh directory, where nothing listens. The variable is set before the
  // backend is constructed and stays set for the rest of the process.
  setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
  PulseBackend backend;
  auto dev = backend.default_output();
  ASSERT_TRUE(std::holds_alternative<std::string>(dev));
  EXPECT_FALSE(std::get<std::string>(dev).empty());
}
