// A real engine on the manual output backend, for the playback tests: scripted files of
// a constant sample value, and an output open that waits until the test releases it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "audio/engine.h"
#include "audio/output_manual.h"
#include "audio/snapshot.h"

namespace playback_rig {

using namespace std::chrono_literals;

// Polls until `f` holds, with a generous deadline.
template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return f();
}

// The manual backend behind a gate: asking for the default device waits for `release`.
class GatedBackend : public audio::output::Backend {
 public:
  explicit GatedBackend(std::shared_ptr<audio::output::ManualBackend> inner) : inner_(std::move(inner)) {}
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  audio::output::Result<audio::output::Device> default_output() override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return open_; });
    lock.unlock();
    return inner_->default_output();
  }
  audio::output::Result<std::unique_ptr<audio::output::Stream>> build(const audio::output::Device& device,
                                                                       audio::output::Callbacks callbacks) override {
    return inner_->build(device, std::move(callbacks));
  }

 private:
  std::shared_ptr<audio::output::ManualBackend> inner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

// A file of `frames` frames at 48 kHz, every sample `value`; tags give `duration`.
struct File {
  size_t frames = 48000;
  float value = 0.25f;
  std::optional<double> duration;
};

class Source : public audio::decoder::PcmSource {
 public:
  explicit Source(File f) : f_(f) {}
  bool read(std::vector<float>& out) override {
    if (pos_ >= f_.frames) return false;
    const size_t n = std::min<size_t>(480, f_.frames - pos_);
    out.insert(out.end(), 2 * n, f_.value);
    pos_ += n;
    return true;
  }
  uint32_t rate() const override { return 48000; }
  std::string describe() const override { return "test tone 48000 Hz"; }
  void seek(double seconds) override { pos_ = std::min(f_.frames, static_cast<size_t>(seconds * 48000)); }

 private:
  File f_;
  size_t pos_ = 0;
};

// Station opens wait here until the test lets them fail.
struct StationGate {
  std::mutex mutex;
  std::condition_variable wake;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    wake.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return open; });
  }
};

struct Rig {
  std::shared_ptr<StationGate> stations = std::make_shared<StationGate>();
  std::shared_ptr<audio::output::ManualBackend> manual = std::make_shared<audio::output::ManualBackend>();
  std::shared_ptr<GatedBackend> gate = std::make_shared<GatedBackend>(manual);
  std::shared_ptr<std::map<std::string, File>> files = std::make_shared<std::map<std::string, File>>();
  audio::ring::Consumer<float> tap;
  audio::engine::Engine engine;

  // `open` false: the output's open waits until `gate->release()`.
  explicit Rig(bool open = true) {
    manual->set_device({"manual", "Test Output", 48000, 2});
    if (open) gate->release();
    auto [producer, consumer] = audio::ring::make<float>(96000);
    tap = std::move(consumer);
    audio::engine::Options o;
    o.backend = gate;
    auto known = files;  // filled before playing; read only by players
    o.open_file = [known](const std::string& path) -> std::unique_ptr<audio::decoder::PcmSource> {
      auto it = known->find(path);
      if (it == known->end()) throw audio::decoder::Error("file not found");
      return std::make_unique<Source>(it->second);
    };
    o.read_tags = [known](const std::string& path) {
      library::tags::Info info;
      info.title = "Tagged " + path;
      auto it = known->find(path);
      if (it != known->end()) info.duration = it->second.duration;
      return info;
    };
    o.open_station = [gate = stations](const std::string&, std::function<void(const std::string&)>)
        -> std::unique_ptr<audio::decoder::PcmSource> {
      gate->wait();
      throw audio::decoder::Error("no stations here");
    };
    o.useful_title = [](const std::string& t, const std::string& n) { return !t.empty() && t != n; };
    o.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(200us); };
    o.exists = [](const std::string&) { return true; };
    engine = audio::engine::Engine::start(std::move(producer), std::move(o));
  }
  ~Rig() {
    gate->release();
    stations->release();
    engine.close();
  }

  audio::engine::Snapshot snap() { return engine.snapshot(); }
  std::string text() { return nlohmann::ordered_json(snap()).dump(); }
  bool device_open() {
    std::lock_guard lock(engine.shared()->state_lock);
    return !engine.shared()->state.device.empty();
  }
  // One buffer through the output; the tap ring is emptied.
  void render(size_t frames = 480, uint64_t latency_us = 0) {
    manual->render(frames, latency_us);
    while (tap.pop()) {
    }
  }
  // Renders until `f` holds.
  template <class F>
  bool render_until(F f, size_t frames = 480) {
    return eventually([&] {
      if (f()) return true;
      render(frames);
      return false;
    });
  }
};

}  // namespace playback_rig
