#include "platform/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "util/text.h"

namespace platform::pulse {

using audio::output::Callbacks;
using audio::output::Device;
using audio::output::ErrorKind;
using audio::output::Result;

namespace {

constexpr const char* DEVICE_GONE = "device no longer available";
constexpr const char* CONFIG_INVALID = "configuration invalid";

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// An operation the caller waits for. Dropping one that still runs (the wait timed out or
// the context failed) cancels it, so that its callback, which points into the caller's
// frame, never runs. Needs the loop's lock.
class Operation {
 public:
  explicit Operation(pa_operation* op) : op_(op) {}
  ~Operation() {
    if (!op_) return;
    if (pa_operation_get_state(op_) == PA_OPERATION_RUNNING) pa_operation_cancel(op_);
    pa_operation_unref(op_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  explicit operator bool() const { return op_ != nullptr; }
  bool running() const { return op_ && pa_operation_get_state(op_) == PA_OPERATION_RUNNING; }

 private:
  pa_operation* op_;
};

// A threaded main loop with one connected context. Every member but `open` and the
// destructor needs the loop's lock.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const Options& options) {
    std::unique_ptr<Connection> c(new Connection(options));
    if (!c->loop_) return std::string("could not create the sound system's main loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, options.client_name.c_str());
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_),
                                           options.client_name.c_str(), props);
    pa_proplist_free(props);
    if (!c->ctx_) return std::string("could not create a sound system context");
    pa_context_set_state_callback(c->ctx_, &Connection::on_state, c.get());
    if (pa_threaded_mainloop_start(c->loop_) < 0) {
      return std::string("could not start the sound system's main loop");
    }
    LoopLock hold(c->loop_);
    // No autospawn: a sound server is either running for the session or not there.
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return c->error_text();
    }
    c->wait([&] {
      auto s = pa_context_get_state(c->ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    auto state = pa_context_get_state(c->ctx_);
    if (state != PA_CONTEXT_READY) {
      if (PA_CONTEXT_IS_GOOD(state)) return std::string("the sound server did not answer in time");
      return c->error_text();
    }
    return c;
  }

  ~Connection() {
    if (ctx_) {
      {
        LoopLock hold(loop_);
        pa_context_set_state_callback(ctx_, nullptr, nullptr);
        pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
        pa_context_disconnect(ctx_);
        pa_context_unref(ctx_);
      }
    }
    if (loop_) {
      pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* ctx() const { return ctx_; }
  bool good() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }

  std::string error_text() const {
    int err = ctx_ ? pa_context_errno(ctx_) : PA_ERR_UNKNOWN;
    util::CLocaleScope untranslated;
    return pa_strerror(err);
  }

  // Waits (lock held) until `done` holds, the context fails or the time-out passes.
  // Answers whether `done` holds.
  template <class Done>
  bool wait(Done done) {
    if (done()) return true;
    timed_out_ = false;
    pa_time_event* timer = pa_context_rttime_new(
        ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout_.count()) * 1000,
        &Connection::on_timeout, this);
    while (!done() && !timed_out_ && good()) {
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
  }

  // Wakes the thread waiting in `wait` (called on the loop's thread).
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Hook for state changes after connecting (called on the loop's thread).
  void (*on_change)(void*) = nullptr;
  void* on_change_data = nullptr;

 private:
  explicit Connection(const Options& options)
      : loop_(pa_threaded_mainloop_new()), timeout_(options.timeout) {}

  static void on_state(pa_context*, void* data) {
    auto* self = static_cast<Connection*>(data);
    if (self->on_change) self->on_change(self->on_change_data);
    self->signal();
  }
  static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* self = static_cast<Connection*>(data);
    self->timed_out_ = true;
    self->signal();
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::chrono::milliseconds timeout_;
  bool timed_out_ = false;  // guarded by the loop's lock
};

struct SinkInfo {
  Connection* conn = nullptr;
  bool found = false;
  bool done = false;
  std::string name, description;
  uint32_t rate = 0, channels = 0;
  pa_usec_t configured_latency = 0;
};

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* out = static_cast<SinkInfo*>(data);
  if (eol) {
    out->done = true;
  } else if (info && !out->found) {
    out->found = true;
    out->name = info->name ? info->name : "";
    out->description = info->description && *info->description ? info->description : out->name;
    out->rate = info->sample_spec.rate;
    out->channels = info->sample_spec.channels;
    out->configured_latency = info->configured_latency;
  }
  out->conn->signal();
}

struct ServerInfo {
  Connection* conn = nullptr;
  bool done = false;
  std::string default_sink;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* out = static_cast<ServerInfo*>(data);
  if (info && info->default_sink_name) out->default_sink = info->default_sink_name;
  out->done = true;
  out->conn->signal();
}

class PulseStream final : public audio::output::Stream {
 public:
  PulseStream(std::unique_ptr<Connection> conn, Callbacks callbacks, const Device& device)
      : conn_(std::move(conn)), callbacks_(std::move(callbacks)) {
    spec_.format = PA_SAMPLE_FLOAT32NE;
    spec_.rate = device.rate;
    spec_.channels = static_cast<uint8_t>(device.channels);
  }

  ~PulseStream() override {
    {
      LoopLock hold(conn_->loop());
      conn_->on_change = nullptr;
      closing_ = true;
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    conn_.reset();  // disconnects and stops the loop thread
  }

  // Creates and connects the stream, corked. Lock not held.
  std::optional<std::string> connect(std::chrono::milliseconds target) {
    LoopLock hold(conn_->loop());
    if (!pa_sample_spec_valid(&spec_)) return std::string("unsupported output configuration");
    pa_channel_map map;
    if (!pa_channel_map_init_auto(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT)) {
      pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream_ = pa_stream_new(conn_->ctx(), "playback", &spec_, &map);
    if (!stream_) return conn_->error_text();
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    if (callbacks_.underflow) pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(target.count()) * 1000, &spec_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    // No device named: the stream plays on the default sink and follows it.
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
      return conn_->error_text();
    }
    bool ready = conn_->wait([&] {
      auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!ready) return std::string("the sound server did not answer in time");
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return conn_->error_text();
    ready_ = true;

    if (const pa_buffer_attr* a = pa_stream_get_buffer_attr(stream_)) {
      buffer_us_ = pa_bytes_to_usec(a->tlength, &spec_);
    }
    read_sink_latency();

    conn_->on_change = &PulseStream::on_context_change;
    conn_->on_change_data = this;
    pa_context_set_subscribe_callback(conn_->ctx(), &PulseStream::on_event, this);
    if (pa_operation* sub = pa_context_subscribe(conn_->ctx(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr)) {
      pa_operation_unref(sub);
    }
    return std::nullopt;
  }

  std::optional<std::string> start() override {
    LoopLock hold(conn_->loop());
    if (auto err = cork(false)) return err;
    // A sink that was idle takes the latency our stream asks for only once the stream
    // runs, so the figure read while corked may be stale: read it again before the first
    // callback of this run.
    read_sink_latency();
    // The server asked for data while the stream was corked; that request was left
    // unanswered so that nothing renders before now.
    started_ = true;
    if (size_t n = pa_stream_writable_size(stream_); n != static_cast<size_t>(-1) && n > 0) {
      on_write(stream_, n, this);
    }
    return std::nullopt;
  }

  std::optional<std::string> stop() override {
    LoopLock hold(conn_->loop());
    // Before the cork: a write request that comes meanwhile renders nothing.
    started_ = false;
    if (auto err = cork(true)) return err;
    // What is still queued is dropped, so that the next start is heard at once rather
    // than after it. The engine stops a stream only once it has rendered silence for
    // longer than the buffer, so nothing audible is lost.
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) pa_operation_unref(op);
    return std::nullopt;
  }

 private:
  // Corks or uncorks the stream and waits for the server's answer (lock held).
  std::optional<std::string> cork(bool corked) {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::string(DEVICE_GONE);
    }
    struct Done {
      Connection* conn;
      bool done = false;
      bool ok = false;
    } done{conn_.get()};
    Operation op(pa_stream_cork(
        stream_, corked ? 1 : 0,
        [](pa_stream*, int success, void* data) {
          auto* d = static_cast<Done*>(data);
          d->done = true;
          d->ok = success != 0;
          d->conn->signal();
        },
        &done));
    if (!op) return conn_->error_text();
    conn_->wait([&] { return done.done || !op.running(); });
    if (!done.ok) return done.done ? conn_->error_text() : std::string("the sound server did not answer in time");
    return std::nullopt;
  }

  // Sets the latency figure from the sink's configured latency, waiting for the server's
  // answer (lock held). Keeps the last figure when the server does not answer.
  void read_sink_latency() {
    SinkInfo sink;
    sink.conn = conn_.get();
    Operation op(pa_context_get_sink_info_by_index(conn_->ctx(), pa_stream_get_device_index(stream_),
                                                   &on_sink_info, &sink));
    if (op) conn_->wait([&] { return sink.done || !op.running(); });
    if (sink.found || latency_us_.load(std::memory_order_relaxed) == 0) {
      latency_us_.store(buffer_us_ + (sink.found ? sink.configured_latency : 0),
                        std::memory_order_relaxed);
    }
  }

  // Reports a loss once; later failures of the same stream are the same loss.
  void report(ErrorKind kind, const char* text) {
    if (closing_ || reported_lost_) return;
    if (kind != ErrorKind::Other) reported_lost_ = true;
    try {
      if (callbacks_.error) callbacks_.error(kind, text);
    } catch (...) {
    }
  }

  void check_sink(const pa_sink_info* info) {
    if (!info || closing_) return;
    latency_us_.store(buffer_us_ + info->configured_latency, std::memory_order_relaxed);
    if (info->sample_spec.rate != spec_.rate) report(ErrorKind::ConfigInvalid, CONFIG_INVALID);
  }

  void query_sink() {
    if (!stream_ || closing_) return;
    pa_operation* op = pa_context_get_sink_info_by_index(
        conn_->ctx(), pa_stream_get_device_index(stream_), &PulseStream::on_sink_info_check, this);
    if (op) pa_operation_unref(op);
  }

  static void on_sink_info_check(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol) return;
    static_cast<PulseStream*>(data)->check_sink(info);
  }

  static void on_write(pa_stream* s, size_t nbytes, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (!self->started_) return;
    try {
      const size_t frame_bytes = pa_frame_size(&self->spec_);
      const uint64_t latency = self->latency_us_.load(std::memory_order_relaxed);
      while (nbytes >= frame_bytes) {
        void* buf = nullptr;
        size_t n = nbytes;
        if (pa_stream_begin_write(s, &buf, &n) < 0 || !buf) return;
        n -= n % frame_bytes;
        if (n == 0) {
          pa_stream_cancel_write(s);
          return;
        }
        if (self->callbacks_.render) {
          self->callbacks_.render(static_cast<float*>(buf), n / frame_bytes, self->spec_.channels,
                                  latency);
        } else {
          std::memset(buf, 0, n);
        }
        if (pa_stream_write(s, buf, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        nbytes = n >= nbytes ? 0 : nbytes - n;
      }
    } catch (...) {
    }
  }

  static void on_stream_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (self->ready_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      self->report(ErrorKind::DeviceGone, DEVICE_GONE);
    }
    self->conn_->signal();
  }

  static void on_context_change(void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(self->conn_->ctx()))) {
      self->report(ErrorKind::DeviceGone, DEVICE_GONE);
    }
  }

  static void on_underflow(pa_stream*, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (self->closing_ || !self->started_) return;
    try {
      self->callbacks_.underflow();
    } catch (...) {
    }
  }

  static void on_moved(pa_stream*, void* data) {
    static_cast<PulseStream*>(data)->query_sink();
  }

  static void on_event(pa_context*, pa_subscription_event_type_t t, uint32_t index, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (!self->stream_ || self->closing_) return;
    if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK) return;
    if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    if (index != pa_stream_get_device_index(self->stream_)) return;
    self->query_sink();
  }

  std::unique_ptr<Connection> conn_;
  Callbacks callbacks_;
  pa_sample_spec spec_{};
  pa_stream* stream_ = nullptr;       // guarded by the loop's lock
  bool ready_ = false;                // guarded by the loop's lock
  bool closing_ = false;              // guarded by the loop's lock
  bool started_ = false;              // guarded by the loop's lock
  bool reported_lost_ = false;        // guarded by the loop's lock
  pa_usec_t buffer_us_ = 0;           // guarded by the loop's lock
  std::atomic<uint64_t> latency_us_{0};
};

}  // namespace

PulseBackend::PulseBackend(Options options) : options_(std::move(options)) {}

Result<Device> PulseBackend::default_output() {
  auto opened = Connection::open(options_);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  auto& conn = std::get<std::unique_ptr<Connection>>(opened);
  LoopLock hold(conn->loop());

  ServerInfo server;
  server.conn = conn.get();
  {
    Operation op(pa_context_get_server_info(conn->ctx(), &on_server_info, &server));
    if (!op) return conn->error_text();
    if (!conn->wait([&] { return server.done || !op.running(); })) {
      return conn->good() ? std::string("the sound server did not answer in time") : conn->error_text();
    }
  }
  if (server.default_sink.empty()) return std::string("no sound output device");

  SinkInfo sink;
  sink.conn = conn.get();
  {
    Operation op(pa_context_get_sink_info_by_name(conn->ctx(), server.default_sink.c_str(),
                                                  &on_sink_info, &sink));
    if (!op) return conn->error_text();
    if (!conn->wait([&] { return sink.done || !op.running(); })) {
      return conn->good() ? std::string("the sound server did not answer in time") : conn->error_text();
    }
  }
  if (!sink.found) return std::string("no sound output device");
  Device device;
  device.id = sink.name;
  device.name = sink.description;
  device.rate = sink.rate;
  device.channels = sink.channels;
  return device;
}

Result<std::unique_ptr<audio::output::Stream>> PulseBackend::build(const Device& device,
                                                                    Callbacks callbacks) {
  auto opened = Connection::open(options_);
  if (auto* err = std::get_if<std::string>(&opened)) return *err;
  auto stream = std::make_unique<PulseStream>(
      std::move(std::get<std::unique_ptr<Connection>>(opened)), std::move(callbacks), device);
  if (auto err = stream->connect(options_.target)) return *err;
  return std::unique_ptr<audio::output::Stream>(std::move(stream));
}

}  // namespace platform::pulse
