/*
 * Simulates a sound system in memory: each built stream is an entry in a list, and callbacks run
 * only when the caller asks for them. The backend and its streams share one state object, so a
 * stream stays usable after the backend is gone. Two locks guard it: `calls` covers callbacks and
 * stream teardown, `lock` covers the data, and where both are needed `calls` is taken first.
 * Callbacks are copied out under `lock` and run after it is released, so they can call back into
 * the backend.
 */
#include "audio/output_manual.h"

#include <algorithm>

namespace audio::output {

struct ManualBackend::Shared {
  mutable std::mutex lock;
  Result<Device> device = std::string("no sound output device");
  std::optional<std::string> build_error, start_error;
  // Also the source of stream serials, so the first stream built gets 1 and no serial is used
  // twice.
  int builds = 0;
  int stops = 0;
  struct Live {
    int serial;
    Device device;
    Callbacks callbacks;
    bool started = false;
  };
  std::vector<Live> live;  // in the order built
  // Serialises render and error calls against stream destruction, so that no callback
  // runs once a stream's destructor has returned.
  std::recursive_mutex calls;
};

namespace {

class ManualStream final : public Stream {
 public:
  ManualStream(std::shared_ptr<ManualBackend::Shared> shared, int serial)
      : shared_(std::move(shared)), serial_(serial) {}
  ~ManualStream() override {
    // Taken before `lock`, in the same order as `render`; the reverse order could deadlock against
    // a render in progress.
    std::lock_guard<std::recursive_mutex> calls(shared_->calls);
    std::lock_guard<std::mutex> hold(shared_->lock);
    auto& live = shared_->live;
    live.erase(std::remove_if(live.begin(), live.end(), [&](auto& l) { return l.serial == serial_; }),
               live.end());
  }
  std::optional<std::string> start() override {
    std::lock_guard<std::mutex> hold(shared_->lock);
    // The error is checked before the flag is set, so a failed start leaves the stream in the
    // state it had.
    if (shared_->start_error) return shared_->start_error;
    for (auto& l : shared_->live) {
      if (l.serial == serial_) l.started = true;
    }
    return std::nullopt;
  }
  std::optional<std::string> stop() override {
    // Waits for a render call in progress, as a sound server's stream does.
    std::lock_guard<std::recursive_mutex> calls(shared_->calls);
    std::lock_guard<std::mutex> hold(shared_->lock);
    for (auto& l : shared_->live) {
      // Stopping a stream that isn't started changes nothing and isn't counted in `stops`.
      if (l.serial == serial_ && l.started) {
        l.started = false;
        ++shared_->stops;
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<ManualBackend::Shared> shared_;
  int serial_;
};

}  // namespace

ManualBackend::ManualBackend() : shared_(std::make_shared<Shared>()) {}
ManualBackend::~ManualBackend() = default;

void ManualBackend::set_device(Device device) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->device = std::move(device);
}

void ManualBackend::set_unavailable(std::string error) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->device = std::move(error);
}

void ManualBackend::set_build_error(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->build_error = std::move(error);
}

void ManualBackend::set_start_error(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->start_error = std::move(error);
}

Result<Device> ManualBackend::default_output() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->device;
}

Result<std::unique_ptr<Stream>> ManualBackend::build(const Device& device, Callbacks callbacks) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  // A failed build uses up no serial and adds nothing to `builds` or `live`.
  if (shared_->build_error) return *shared_->build_error;
  int serial = ++shared_->builds;
  shared_->live.push_back({serial, device, std::move(callbacks), false});
  return std::unique_ptr<Stream>(new ManualStream(shared_, serial));
}

std::optional<std::vector<float>> ManualBackend::render(size_t frames, uint64_t latency_us) {
  // Held through the whole callback, so another thread's `stop` or stream destruction waits until
  // the samples are written.
  std::lock_guard<std::recursive_mutex> calls(shared_->calls);
  std::function<void(float*, size_t, uint32_t, uint64_t)> fn;
  uint32_t channels = 0;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    // Searches from the newest back and skips streams not started. With stream 1 started and
    // stream 2 only built, as during a reopen, the samples still come from stream 1.
    for (auto it = shared_->live.rbegin(); it != shared_->live.rend(); ++it) {
      if (it->started) {
        fn = it->callbacks.render;
        channels = it->device.channels;
        break;
      }
    }
  }
  if (!fn) return std::nullopt;
  // Zeroed first, so samples the callback leaves alone are silence; 480 frames of 2 channels make
  // 960 floats.
  std::vector<float> out(frames * channels, 0.0f);
  fn(out.data(), frames, channels, latency_us);
  return out;
}

bool ManualBackend::fail(ErrorKind kind, const std::string& text) {
  std::lock_guard<std::recursive_mutex> calls(shared_->calls);
  std::function<void(ErrorKind, const std::string&)> fn;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->live.empty()) return false;
    // Goes to the stream built last, whether or not it is started, unlike `render`.
    fn = shared_->live.back().callbacks.error;
  }
  // A stream without an error callback still counts as found, so the answer is true; `underflow`
  // answers false in that case.
  if (fn) fn(kind, text);
  return true;
}

bool ManualBackend::underflow() {
  std::lock_guard<std::recursive_mutex> calls(shared_->calls);
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (shared_->live.empty()) return false;
    fn = shared_->live.back().callbacks.underflow;
  }
  if (!fn) return false;
  fn();
  return true;
}

int ManualBackend::builds() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->builds;
}

int ManualBackend::stops() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->stops;
}

bool ManualBackend::running() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  // Looks at the last stream built only, so it can be false while an older stream is still started
  // and `render` still works.
  return !shared_->live.empty() && shared_->live.back().started;
}

int ManualBackend::live_streams() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return static_cast<int>(shared_->live.size());
}

std::optional<Device> ManualBackend::running_device() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  for (auto it = shared_->live.rbegin(); it != shared_->live.rend(); ++it) {
    if (it->started) return it->device;
  }
  return std::nullopt;
}

}  // namespace audio::output
