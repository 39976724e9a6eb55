// A program without windows for the queue command tests: a real engine on the manual
// output backend (files are silent scripted sources, so nothing is decoded), a real
// library database, the settings store and the command table, all in one data folder.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "audio/engine.h"
#include "audio/output_manual.h"
#include "audio/snapshot.h"
#include "commands/adding.h"
#include "commands/queue.h"
#include "commands/table.h"
#include "library/library.h"
#include "settings/settings.h"
#include "support/fake_app.h"

namespace qrig {

using namespace std::chrono_literals;

// Polls until `f` holds, with a generous deadline.
template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

// The manual backend behind a gate: the control thread's opening of the output waits
// until `open()`, so that nothing sent to the engine is applied before then.
class Gate : public audio::output::Backend {
 public:
  explicit Gate(bool open) : open_(open) {
    inner_->set_device({"manual", "Test Output", 48000, 2});
  }
  void open() {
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
  std::shared_ptr<audio::output::ManualBackend> inner_ = std::make_shared<audio::output::ManualBackend>();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_;
};

// Silence that lasts long enough never to end during a test.
class Silence : public audio::decoder::PcmSource {
 public:
  bool read(std::vector<float>& out) override {
    out.insert(out.end(), 960, 0.0f);
    return true;
  }
  uint32_t rate() const override { return 48000; }
  std::string describe() const override { return "silence 48000 Hz"; }
  void seek(double) override {}
};

struct Program {
  std::filesystem::path data;
  std::shared_ptr<Gate> gate;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<audio::engine::Engine> engine;
  std::shared_ptr<settings::Settings> settings;
  std::shared_ptr<library::Library> library;
  commands::Table table;

  // `open` false: the engine applies nothing until `gate->open()`.
  explicit Program(std::filesystem::path data_folder, bool open = true)
      : data(std::move(data_folder)), gate(std::make_shared<Gate>(open)) {
    auto [producer, consumer] = audio::ring::make<float>(96000);
    tap_ = std::make_shared<audio::ring::Consumer<float>>(std::move(consumer));
    audio::engine::Options o;
    o.backend = gate;
    o.open_file = [](const std::string&) -> std::unique_ptr<audio::decoder::PcmSource> {
      return std::make_unique<Silence>();
    };
    o.read_tags = [](const std::string& path) { return library::tags::name_only(path); };
    o.open_station = [](const std::string&, std::function<void(const std::string&)>)
        -> std::unique_ptr<audio::decoder::PcmSource> { throw audio::decoder::Error("no stations here"); };
    o.useful_title = [](const std::string& t, const std::string& n) { return !t.empty() && t != n; };
    o.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
    o.exists = [](const std::string&) { return true; };
    engine = std::make_shared<audio::engine::Engine>(audio::engine::Engine::start(std::move(producer), std::move(o)));
    settings = std::shared_ptr<settings::Settings>(settings::Settings::load(data / "settings.json"));
    library = library::Library::start(data, [](const library::Status&) {});
    app->manage(engine);
    app->manage(settings);
    app->manage(library);
    commands::register_queue_commands(table);
    commands::register_adding_commands(table);
  }
  ~Program() {
    gate->open();
    engine->close();
  }

  commands::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return app->call(table, name, std::move(args));
  }
  // Calls and expects no error; answers the value.
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    return a.value;
  }
  std::string fails(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.is_error()) << name << " answered " << a.value.dump();
    return a.error;
  }

  audio::engine::Snapshot snap() const { return engine->snapshot(); }
  uint64_t version() const {
    return engine->queue([](const playlist::model::Queue& q) { return q.version; });
  }
  // Waits until the queue's version is at least `v`; answers whether it got there.
  bool reaches(uint64_t v) const {
    return eventually([&] { return version() >= v; });
  }
  // Sends an edit that changes nothing and waits for it to run: everything sent before
  // it has then been applied.
  void settle() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    engine->edit([ran](playlist::model::Queue&, uint64_t) { ran->store(true); });
    EXPECT_TRUE(eventually([&] { return ran->load(); }));
  }
  // The rows' locations / titles in queue order.
  std::vector<std::string> column(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : ok("queue")) out.push_back(row[key].get<std::string>());
    return out;
  }

 private:
  std::shared_ptr<audio::ring::Consumer<float>> tap_;
};

}  // namespace qrig
