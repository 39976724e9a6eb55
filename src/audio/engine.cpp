/*
 * Runs playback from one control thread. Engine handles put Cmd messages in a channel, and Control
 * handles them one at a time against the shared state; volume, balance and equaliser settings skip
 * the channel and go straight to the meters. Each start or stop raises the generation and swaps an
 * empty ring into the output. A start then launches a detached player thread, whose Ready message
 * brings the ring with the new audio. Ready and Ended messages from an older generation are
 * ignored, so a superseded player can't disturb its successor.
 */
#include "audio/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "audio/output.h"
#include "audio/player.h"
#include "platform/pulse_output.h"
#include "radio/icy.h"
#include "radio/stream.h"
#include "util/fs.h"

namespace audio::engine {

namespace {

// How often the control thread looks whether a running output has gone quiet.
constexpr auto SETTLE_PERIOD = std::chrono::milliseconds(40);

}  // namespace

std::string_view to_text(Status status) {
  switch (status) {
    case Status::Stopped: return "stopped";
    case Status::Connecting: return "connecting";
    case Status::Playing: return "playing";
    case Status::Paused: return "paused";
    case Status::Error: return "error";
  }
  return "stopped";
}

std::string strip_credentials(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  size_t start = scheme + 3;
  size_t end = address.find_first_of("/?#", start);
  std::string_view authority =
      address.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, start));
  out += authority.substr(at + 1);
  if (end != std::string_view::npos) out += address.substr(end);
  return out;
}

// Retitles the last mark with this id. The generation is compared under state_lock, the lock
// silence holds while it raises the number, so a title from a superseded player can't slip in
// between the check and the write.
void Shared::set(uint64_t gen, const std::string& title, uint64_t id) {
  std::lock_guard<std::mutex> hold(state_lock);
  if (generation.load() != gen) return;
  for (auto it = state.marks.rbegin(); it != state.marks.rend(); ++it) {
    if (it->id == id) {
      it->title = title;
      return;
    }
  }
}

// Frames counted for another generation are taken as 0, so they are not measured against the marks
// of the current one.
uint64_t Shared::played() const {
  const uint64_t gen = generation.load();
  return meters->generation.load() == gen ? meters->frames.load() : 0;
}

// Finds the last mark whose frame has already been played. With marks at frames 0 and 441000, rate
// 44100 and 485100 frames played, the second is heard, 1 s past its own seconds. Without such a
// mark, the state's current and seconds are used. The result points into st.marks, so the caller
// must hold state_lock while using the mark.
Heard find_heard(const State& st, uint64_t played, uint32_t rate) {
  Heard h;
  for (auto it = st.marks.rbegin(); it != st.marks.rend(); ++it) {
    if (it->frame <= played) {
      h.mark = &*it;
      break;
    }
  }
  if (h.mark) {
    h.id = h.mark->id;
    h.seconds = h.mark->seconds + static_cast<double>(played - h.mark->frame) / (rate ? rate : 1);
  } else {
    h.id = st.current;
    h.seconds = st.seconds;
  }
  return h;
}

Options with_defaults(Options o) {
  if (!o.backend) o.backend = std::make_shared<platform::pulse::PulseBackend>();
  if (!o.open_file) {
    o.open_file = [](const std::string& path) { return decoder::open_file(path); };
  }
  if (!o.read_tags) {
    o.read_tags = [](const std::string& path) { return library::tags::read(path, false); };
  }
  if (!o.open_station) {
    o.open_station = [](const std::string& address, std::function<void(const std::string&)> on_title)
        -> std::unique_ptr<decoder::PcmSource> {
      radio::stream::Opened opened = radio::stream::open(address, std::move(on_title));
      return decoder::open_stream(std::move(opened.reader), opened.content_type);
    };
  }
  if (!o.useful_title) {
    o.useful_title = [](const std::string& title, const std::string& name) {
      return radio::useful_title(title, name);
    };
  }
  if (!o.sleep) o.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!o.exists) {
    o.exists = [](const std::string& path) {
      struct stat st {};
      // stat would stop at the first NUL and test a different, shorter path.
      return !util::has_nul(path) && ::stat(path.c_str(), &st) == 0;
    };
  }
  return o;
}

struct ControlThread {
  std::mutex lock;
  std::thread thread;  // the control thread; detached when the last handle goes
  ~ControlThread() {
    // Destroying a joinable std::thread ends the program, so a thread that close didn't join is
    // detached.
    if (thread.joinable()) thread.detach();
  }
};

// The control thread's own state.
struct Engine::Control {
  std::shared_ptr<const Options> options;
  std::shared_ptr<Shared> shared;
  Sender sender;  // given to players and to the output's error handler
  Channel<Cmd>::Receiver receiver;
  ring::Producer<float> tap;  // kept here until an output takes it
  std::unique_ptr<output::Output> output;

  // The heard entry, as found at the start of each message.
  struct Noted {
    uint64_t id = 0;
    double seconds = 0;
    bool live = false;
    std::optional<double> duration;
    Status status = Status::Stopped;
  };

  void run();
  bool open_output();
  void record_device();
  void record_device(const std::string& name, uint32_t rate);
  Noted heard();
  void handle(Cmd& cmd);
  void begin(uint64_t id, bool paused, double seconds);
  uint64_t silence(uint64_t id);
  void resume(const Noted& h);
  bool stale_ahead(const Queue& queue, const std::vector<uint64_t>& upcoming, uint64_t heard);
};

void Engine::Control::run() {
  open_output();
  for (;;) {
    // While the stream runs, look every SETTLE_PERIOD whether it has gone quiet, and stop
    // it then; a stopped stream leaves the thread asleep until the next message.
    std::optional<Cmd> cmd;
    if (output && output->running()) {
      bool closed = false;
      cmd = receiver.recv_for(SETTLE_PERIOD, closed);
      if (!cmd) {
        if (closed) break;
        output->settle();
        continue;
      }
    } else {
      cmd = receiver.recv();
      if (!cmd) break;
    }
    // A command that throws is logged and dropped; the thread goes on to the next.
    try {
      handle(*cmd);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "engine: %s\n", e.what());
    }
  }
  // Closed: the current player notices the new generation and ends.
  {
    std::lock_guard<std::mutex> hold(shared->state_lock);
    shared->generation.fetch_add(1);
  }
  output.reset();
}

bool Engine::Control::open_output() {
  auto reopen_sender = std::make_shared<std::mutex>();
  // The handler only sends a message, so the reopening itself happens on the control thread. The
  // mutex sits behind a shared_ptr, which lets copies of the handler share it.
  auto handler = [lock = reopen_sender, s = sender]() {
    std::lock_guard<std::mutex> hold(*lock);
    s.send(Cmd{Cmd::Reopen{}});
  };
  // The device is recorded before the stream starts: a snapshot that shows the output's
  // latency always shows its device too.
  std::optional<std::pair<std::string, uint32_t>> before;
  auto chosen = [&](const std::string& name, uint32_t rate) {
    {
      // This scope ends before record_device is called, which takes the same non-recursive lock.
      std::lock_guard<std::mutex> hold(shared->state_lock);
      before.emplace(shared->state.device, shared->rate.load());
    }
    record_device(name, rate);
  };
  auto opened = output::Output::open(options->backend, shared->meters, tap, handler, chosen);
  if (auto* err = std::get_if<std::string>(&opened)) {
    std::lock_guard<std::mutex> hold(shared->state_lock);
    if (before) {  // the stream did not start: the device shown stays the one before
      shared->state.device = before->first;
      shared->rate.store(before->second);
    }
    // output stays null on this path, which makes the next begin try to open it again.
    shared->state.status = Status::Error;
    shared->state.error = "Could not open the sound output: " + *err;
    return false;
  }
  output = std::move(std::get<std::unique_ptr<output::Output>>(opened));
  record_device();
  return true;
}

void Engine::Control::record_device() { record_device(output->name(), output->rate()); }

void Engine::Control::record_device(const std::string& name, uint32_t rate) {
  shared->rate.store(rate);
  std::lock_guard<std::mutex> hold(shared->state_lock);
  shared->state.device = name + " (" + std::to_string(rate) + " Hz)";
}

Engine::Control::Noted Engine::Control::heard() {
  const uint64_t played = shared->played();
  const uint32_t rate = shared->rate.load();
  Noted h;
  std::lock_guard<std::mutex> hold(shared->state_lock);
  const State& st = shared->state;
  h.status = st.status;
  auto found = find_heard(st, played, rate);
  h.id = found.id;
  h.seconds = found.seconds;
  if (found.mark) {
    h.live = found.mark->live;
    h.duration = found.mark->duration;
  }
  return h;
}

// Tells whether the entries lined up after the heard one no longer match what the queue would play
// now. With A heard, A and B upcoming and X just inserted after A, step(A) gives X instead of B,
// so the result is true. A heard id missing from upcoming gives false.
bool Engine::Control::stale_ahead(const Queue& queue, const std::vector<uint64_t>& upcoming,
                                  uint64_t heard) {
  auto it = std::find(upcoming.rbegin(), upcoming.rend(), heard);
  if (it == upcoming.rend()) return false;
  size_t at = static_cast<size_t>(upcoming.rend() - it) - 1;
  uint64_t p = heard;
  for (size_t i = at + 1; i < upcoming.size(); ++i) {
    std::optional<uint64_t> expected;
    if (queue.repeat == playlist::model::Repeat::One && queue.find(p)) {
      expected = p;
    } else {
      expected = queue.step(p, +1);
    }
    if (!expected || *expected != upcoming[i]) return true;
    p = upcoming[i];
  }
  return false;
}

void Engine::Control::resume(const Noted& h) {
  // Pausing a live entry dropped its audio through silence, so it has to connect anew; anything
  // else only needs the pause lifted.
  if (!h.live) {
    shared->meters->paused.store(false);
    if (output) output->wake();
    std::lock_guard<std::mutex> hold(shared->state_lock);
    shared->state.status = Status::Playing;
  } else {
    begin(h.id, false, 0);
  }
}

void Engine::Control::handle(Cmd& cmd) {
  // Taken once before anything changes, and the branches below work from this copy. They release
  // state_lock before calling begin, silence or resume, which lock it themselves.
  const Noted h = heard();
  const bool paused = h.status == Status::Paused;
  const bool running = h.status == Status::Connecting || h.status == Status::Playing || paused;
  State& st = shared->state;
  std::mutex& lock = shared->state_lock;

  if (auto* c = std::get_if<Cmd::Replace>(&cmd.value)) {
    std::optional<uint64_t> start;
    {
      std::lock_guard<std::mutex> hold(lock);
      st.queue.replace(std::move(c->songs), c->start);
      if (c->start < st.queue.entries.size()) start = st.queue.entries[c->start].id;
    }
    if (start) begin(*start, false, 0);
  } else if (auto* c = std::get_if<Cmd::Restore>(&cmd.value)) {
    std::lock_guard<std::mutex> hold(lock);
    // Applies only while the queue's version is still 0, so songs restored late don't overwrite a
    // queue already in use. Nothing starts here: with no marks, find_heard returns current, and a
    // later Play begins there.
    if (st.queue.version != 0) return;
    st.queue.replace(std::move(c->songs), c->index);
    const auto& entries = st.queue.entries;
    st.current = entries.empty() ? 0 : (c->index < entries.size() ? entries[c->index] : entries[0]).id;
    st.seconds = 0;
  } else if (auto* c = std::get_if<Cmd::Edit>(&cmd.value)) {
    bool restart = false;
    {
      std::lock_guard<std::mutex> hold(lock);
      // Runs with state_lock held, so the edit must not call anything that takes it, such as
      // set_volume.
      if (c->edit) c->edit(st.queue, h.id);
      // If the edit removed the selected entry while nothing plays, the first one is selected. The
      // marks go too, because find_heard prefers them to current.
      if ((st.status == Status::Stopped || st.status == Status::Error) && !st.queue.find(h.id)) {
        st.marks.clear();
        st.current = st.queue.entries.empty() ? 0 : st.queue.entries[0].id;
        st.seconds = 0;
      }
      if ((st.status == Status::Playing || st.status == Status::Paused) && !h.live &&
          stale_ahead(st.queue, st.upcoming, h.id)) {
        restart = true;
      }
    }
    if (restart) begin(h.id, paused, h.seconds);
  } else if (auto* c = std::get_if<Cmd::Jump>(&cmd.value)) {
    begin(c->id, false, 0);
  } else if (std::holds_alternative<Cmd::Play>(cmd.value)) {
    if (h.status == Status::Connecting || h.status == Status::Playing) return;
    if (paused) {
      resume(h);
      return;
    }
    // The heard entry if it is still queued, otherwise the one after it, otherwise the first.
    std::optional<uint64_t> target;
    {
      std::lock_guard<std::mutex> hold(lock);
      const Queue& q = st.queue;
      if (q.find(h.id)) {
        target = h.id;
      } else {
        auto next = q.step(h.id, +1);
        if (!q.entries.empty()) {
          target = next ? *next : q.entries[0].id;
        } else {
          target = next;
        }
      }
    }
    if (target) begin(*target, false, 0);
  } else if (std::holds_alternative<Cmd::Pause>(cmd.value)) {
    if (h.status == Status::Playing) {
      shared->meters->paused.store(true);
      {
        std::lock_guard<std::mutex> hold(lock);
        st.status = Status::Paused;
      }
      // For a live entry the audio is dropped as well. silence leaves the status at Paused and
      // keeps the mark with the live flag, which resume needs.
      if (h.live) silence(h.id);
    } else if (paused) {
      resume(h);
    }
  } else if (std::holds_alternative<Cmd::Stop>(cmd.value)) {
    silence(h.id);
    std::lock_guard<std::mutex> hold(lock);
    st.status = Status::Stopped;
  } else if (auto* c = std::get_if<Cmd::Skip>(&cmd.value)) {
    std::optional<uint64_t> target;
    {
      std::lock_guard<std::mutex> hold(lock);
      target = st.queue.step(h.id, c->step);
    }
    if (target) begin(*target, false, 0);
  } else if (auto* c = std::get_if<Cmd::Seek>(&cmd.value)) {
    if (!running || h.live) return;
    // NaN is handled apart because std::max would return it. The target stays half a second short
    // of a known end: for 180 s the limit is 179.5, for 0.3 s it is 0.
    double target = std::isnan(c->seconds) ? 0.0 : std::max(c->seconds, 0.0);
    if (h.duration) target = std::min(target, std::max(*h.duration - 0.5, 0.0));
    begin(h.id, paused, target);
  } else if (auto* c = std::get_if<Cmd::Ready>(&cmd.value)) {
    if (c->generation != shared->generation.load() || !output) return;  // stale: ring dropped
    output->switch_to(c->generation, std::move(c->ring));
    std::lock_guard<std::mutex> hold(lock);
    // begin stored the flag, so an entry begun in pause shows as Paused once its audio is ready.
    st.status = shared->meters->paused.load() ? Status::Paused : Status::Playing;
  } else if (auto* c = std::get_if<Cmd::Ended>(&cmd.value)) {
    if (c->generation != shared->generation.load()) return;
    // Comes before the status is written, because silence clears the error text.
    silence(h.id);
    std::lock_guard<std::mutex> hold(lock);
    if (c->error) {
      st.status = Status::Error;
      st.error = *c->error;
    } else {
      st.status = Status::Stopped;
      st.error.clear();
    }
  } else if (std::holds_alternative<Cmd::Reopen>(cmd.value)) {
    if (!output) return;
    auto result = output->reopen();
    if (auto* err = std::get_if<std::string>(&result)) {
      std::fprintf(stderr, "audio output: could not reopen: %s\n", err->c_str());
      return;
    }
    record_device();
    if (running && std::get<bool>(result)) begin(h.id, paused, h.live ? 0 : h.seconds);
  }
}

void Engine::Control::begin(uint64_t id, bool paused, double seconds) {
  // With no output yet (none could be opened so far), every start tries again.
  if (!output) {
    if (!open_output()) return;
  } else if (output->device_lost()) {
    if (std::holds_alternative<bool>(output->reopen())) record_device();
  }
  {
    std::lock_guard<std::mutex> hold(shared->state_lock);
    const Queue& q = shared->state.queue;
    // Removed entries count as well, so the one being heard can be restarted after an edit has
    // taken it out of the queue.
    if (!q.find(id) && !q.removed.contains(id)) return;
  }
  const uint64_t generation = silence(id);
  shared->meters->paused.store(paused);
  {
    std::lock_guard<std::mutex> hold(shared->state_lock);
    State& st = shared->state;
    st.status = Status::Connecting;
    st.current = id;
    st.seconds = seconds;
    // silence kept the entry's mark with 0 seconds. For a start inside the song the mark gets the
    // target, since find_heard reads it before st.seconds and would otherwise count from 0; a
    // start from the beginning drops the marks.
    if (seconds > 0 && !st.marks.empty()) {
      st.marks.front().seconds = seconds;
    } else {
      st.marks.clear();
    }
  }
  PlayerStart start{sender, shared, options, generation, output->rate(), id, seconds};
  try {
    std::thread([start = std::move(start)]() mutable {
      // The player thread.
      Player player(std::move(start));
      player.run();
    }).detach();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> hold(shared->state_lock);
    shared->state.status = Status::Error;
    shared->state.error = std::string("could not start playback: ") + e.what();
  }
}

// Cuts off whatever plays and returns the new generation. The mark for this id survives at frame
// 0, so its title, duration and live flag can still be read; resume depends on that to tell a
// paused station from a paused song. Setting the status is left to the caller.
uint64_t Engine::Control::silence(uint64_t id) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(shared->state_lock);
    State& st = shared->state;
    std::optional<Mark> kept;
    for (auto it = st.marks.rbegin(); it != st.marks.rend(); ++it) {
      if (it->id == id) {
        kept = std::move(*it);
        break;
      }
    }
    st.marks.clear();
    if (kept) {
      kept->frame = 0;
      kept->seconds = 0;
      st.marks.push_back(std::move(*kept));
    }
    st.current = id;
    st.seconds = 0;
    st.upcoming.clear();
    st.error.clear();
    st.notice.clear();
    generation = shared->generation.fetch_add(1) + 1;
  }
  if (output) {
    auto [producer, consumer] = ring::make<float>(2);
    // Dropped before the hand-over: the ring is empty for good, so it plays silence.
    { auto dropped = std::move(producer); }
    output->switch_to(generation, std::move(consumer));
  }
  return generation;
}

Engine Engine::start(ring::Producer<float> tap, Options options) {
  Engine engine;
  auto [sender, receiver] = Channel<Cmd>::make();
  engine.sender_ = sender;
  engine.set_volume(0.7f);
  auto control = std::make_unique<Control>();
  control->options = std::make_shared<const Options>(with_defaults(std::move(options)));
  control->shared = engine.shared_;
  control->sender = sender;
  control->receiver = std::move(receiver);
  control->tap = std::move(tap);
  engine.thread_ = std::make_shared<ControlThread>();
  // The control thread.
  engine.thread_->thread = std::thread([c = std::move(control)]() mutable { c->run(); });
  return engine;
}

void Engine::send(Cmd cmd) const { sender_.send(std::move(cmd)); }

void Engine::edit(QueueEdit edit) const { send(Cmd{Cmd::Edit{std::move(edit)}}); }

void Engine::set_volume(float volume) const {
  // std::clamp would let NaN through.
  if (std::isnan(volume)) return;
  const float v = std::clamp(volume, 0.0f, 1.0f);
  // The gain is the square of the volume, 0.7 giving 0.49, while the state keeps the plain value.
  shared_->meters->gain.store(v * v);
  std::lock_guard<std::mutex> hold(shared_->state_lock);
  shared_->state.volume = v;
}

void Engine::set_balance(float balance) const {
  if (std::isnan(balance)) return;
  const float b = std::clamp(balance, -1.0f, 1.0f);
  shared_->meters->balance.store(b);
  std::lock_guard<std::mutex> hold(shared_->state_lock);
  shared_->state.balance = b;
}

void Engine::set_eq(const eq::Settings& settings) const {
  const eq::Settings clamped = settings.clamped();
  shared_->meters->set_eq(clamped);
  std::lock_guard<std::mutex> hold(shared_->state_lock);
  shared_->state.eq = clamped;
}

void Engine::add_backups(const std::string& address, const std::vector<std::string>& addresses,
                         bool done) const {
  std::lock_guard<std::mutex> hold(shared_->backups_lock);
  // Creates the entry if there is none, so done is recorded even without addresses. For address A,
  // the list A, B, B adds B once.
  Backups& entry = shared_->backups[address];
  for (const auto& a : addresses) {
    if (a == address) continue;
    if (std::find(entry.addresses.begin(), entry.addresses.end(), a) != entry.addresses.end()) {
      continue;
    }
    entry.addresses.push_back(a);
  }
  if (done) entry.done = true;
}

std::vector<RadioReport> Engine::take_reports() const {
  std::lock_guard<std::mutex> hold(shared_->reports_lock);
  std::vector<RadioReport> out;
  // The swap leaves the shared list empty, so each report is handed out once.
  out.swap(shared_->reports);
  return out;
}

void Engine::close() const {
  if (!thread_) return;
  // Closing the channel comes first: it makes run leave its loop, without which the join would not
  // return. The lock lets one of several callers join, and the others then find nothing joinable.
  Channel<Cmd>::close(sender_);
  std::lock_guard<std::mutex> hold(thread_->lock);
  if (thread_->thread.joinable() && thread_->thread.get_id() != std::this_thread::get_id()) {
    thread_->thread.join();
  }
}

}  // namespace audio::engine
