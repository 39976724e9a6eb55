/*
 * Restores the queue, then polls engine snapshots and compares them with the pair in QUEUE_SAVED,
 * the state shared by the keeper thread and the exit hook. An absent pair blocks saving, {0, 0}
 * means restored but not yet written back, and later values record the last save. The watch loop
 * decides when to save and save_queue decides what to write, so a call with nothing changed costs
 * only a snapshot and a comparison.
 */
#include "commands/keeper.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "audio/engine.h"
#include "audio/snapshot.h"
#include "library/library.h"
#include "playlist/model.h"
#include "settings/settings.h"

namespace commands {

using namespace std::chrono_literals;
using audio::engine::Cmd;
using audio::engine::Engine;
using playlist::model::Queue;
using playlist::model::Repeat;

QueueSaved QUEUE_SAVED;

namespace {

constexpr auto PERIOD = 500ms;
constexpr auto STILL = 1000ms;
constexpr auto RESTORE_POLL = 20ms;

// Only empty members are filled in, so a caller may replace the clock or the sleep alone. The
// default sleep returns true every time and so never ends a loop.
KeeperTiming with_defaults(KeeperTiming t) {
  if (!t.now) t.now = [] { return std::chrono::steady_clock::now(); };
  if (!t.sleep) {
    t.sleep = [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
      return true;
    };
  }
  return t;
}

bool read_shuffle(const nlohmann::json& v) { return v.is_boolean() && v.get<bool>(); }

Repeat read_repeat(const nlohmann::json& v) {
  if (!v.is_string()) return Repeat::Off;
  try {
    return playlist::model::repeat_from_json(v);
  } catch (const std::exception&) {
    return Repeat::Off;
  }
}

// The second test accepts non-negative values that are held as signed integers. Anything else
// falls back to the first position: 3 gives 3, while -1, 2.5 or a text gives 0.
size_t read_index(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<size_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<size_t>(v.get<int64_t>());
  return 0;
}

}  // namespace

void keep_queue(std::shared_ptr<App> app, KeeperTiming timing) {
  timing = with_defaults(std::move(timing));
  {
    // A keeper starts with nothing saved: only its own restore makes saving safe.
    std::lock_guard lock(QUEUE_SAVED.mutex);
    QUEUE_SAVED.saved.reset();
  }
  auto engine = app->state<Engine>();
  auto settings = app->state<settings::Settings>();
  auto library = app->state<library::Library>();
  if (!engine || !settings || !library) {
    std::fprintf(stderr, "playlist not restored: the %s is not running\n",
                 !engine ? "audio engine" : !settings ? "settings store" : "music library");
    return;
  }

  // Restore.
  const bool shuffle = read_shuffle(settings->get("shuffle"));
  const Repeat repeat = read_repeat(settings->get("repeat"));
  if (auto eq = settings->get("eq"); !eq.is_null()) {
    try {
      engine->set_eq(eq.get<audio::eq::Settings>());
    } catch (const std::exception&) {
      // Not equalizer settings: the engine keeps its own.
    }
  }
  const size_t index = read_index(settings->get("queueIndex"));
  std::vector<playlist::model::Song> songs;
  try {
    songs = library->load_queue();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "playlist not restored: %s\n", e.what());
    return;
  }
  engine->send(Cmd{Cmd::Restore{std::move(songs), index}});
  // The edit raises the version by itself, so the wait below ends even when the restored queue is
  // empty.
  engine->edit([shuffle, repeat](Queue& q, uint64_t current) {
    q.repeat = repeat;
    ++q.version;
    q.shuffle = shuffle;
    if (shuffle) q.reshuffle(current);
    ++q.version;
  });
  while (engine->queue([](const Queue& q) { return q.version; }) == 0) {
    if (!timing.sleep(RESTORE_POLL)) return;
  }
  {
    std::lock_guard lock(QUEUE_SAVED.mutex);
    // Saving is allowed from here on. Since the live version has left 0, the first save differs
    // from this pair and writes both the list and the index.
    QUEUE_SAVED.saved = std::pair<uint64_t, uint64_t>{0, 0};
  }

  // Watch.
  auto since = timing.now();
  std::pair<uint64_t, uint64_t> seen{0, 0};
  while (timing.sleep(PERIOD)) {
    const auto s = engine->snapshot();
    const std::pair<uint64_t, uint64_t> now_seen{s.queue_version, s.id};
    // A change of version or of current entry restarts the quiet period. The comparison with STILL
    // is strict: with exact 500 ms ticks, a change seen at 0 ms is not saved at 1000 ms but at
    // 1500 ms. After that every quiet tick calls save_queue, which also retries a list write that
    // failed earlier.
    if (now_seen != seen) {
      seen = now_seen;
      since = timing.now();
    } else if (timing.now() - since > STILL) {
      save_queue(*app);
    }
  }
}

void save_queue(App& app, int busy_retries) {
  // The lock is held through the library write and its retries, so an exit save waits for a
  // running keeper save to finish before it compares versions.
  std::lock_guard lock(QUEUE_SAVED.mutex);
  if (!QUEUE_SAVED.saved) return;
  auto engine = app.state<Engine>();
  auto settings = app.state<settings::Settings>();
  auto library = app.state<library::Library>();
  if (!engine || !settings || !library) return;

  // The snapshot has to come before the songs are copied. If the queue changes in between, newer
  // songs are stored under an older version and the next call writes again; the other way round, a
  // version could be marked saved without its songs.
  const auto s = engine->snapshot();
  if (s.queue_version == QUEUE_SAVED.saved->first && s.id == QUEUE_SAVED.saved->second) return;
  // When only the current entry moved, for example from {5, 12} to {5, 13}, the list is left alone
  // and just the index is written.
  if (s.queue_version != QUEUE_SAVED.saved->first) {
    const auto songs = engine->queue([](const Queue& q) { return q.songs(); });
    // With busy_retries at 1, a busy error on attempt 0 goes round again and one on attempt 1 is
    // reported, which makes two tries in total.
    for (int attempt = 0;; ++attempt) {
      try {
        library->save_queue(songs);
        break;
      } catch (const library::db::Error& e) {
        // Another writer held the library past the busy time-out; at exit there is no
        // later save to catch up, so the last change gets one more full wait.
        if (e.busy() && attempt < busy_retries) continue;
        std::fprintf(stderr, "playlist not saved: %s\n", e.what());
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "playlist not saved: %s\n", e.what());
        return;
      }
    }
  }
  // A failed write of the index is let go: the list is what matters.
  (void)settings->set("queueIndex", s.index ? nlohmann::json(*s.index) : nlohmann::json(nullptr));
  // A failed list write has returned before this point, so the old pair stays and a later call
  // tries again.
  QUEUE_SAVED.saved = std::pair<uint64_t, uint64_t>{s.queue_version, s.id};
}

void start_queue_keeper(const std::shared_ptr<App>& app, KeeperTiming timing) {
  // The hook is registered before the thread starts, so there is no moment when a restored queue
  // lacks its exit save. Until the restore lands, the hook finds no saved pair and does nothing.
  app->add_exit_hook([](App& a) { save_queue(a, 1); });
  try {
    // Queue keeper: restores, then watches the queue for the rest of the process.
    std::thread([app, timing = std::move(timing)]() mutable { keep_queue(app, std::move(timing)); }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the queue keeper could not be started: %s\n", e.what());
    std::exit(1);
  }
}

}  // namespace commands
