/*
 * Plays the queue by decoding one item after another into a single sample ring, so consecutive
 * items follow on without a new ring. `run` picks the entry, `play_file` or `play_station` handles
 * its failures, and `play_once` decodes, resamples and pushes the samples. The ring's reading end
 * is kept back until enough is buffered, then sent to the control side as `Cmd::Ready`;
 * `Cmd::Ended` follows when the queue is finished and the ring drained. Each run belongs to one
 * generation: once the shared generation differs, the code stops at its next check and publishes
 * nothing more to the shared state.
 */
#include "audio/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "audio/resample.h"
#include "util/path.h"
#include "util/text.h"

namespace audio::engine {

namespace {

using namespace std::chrono_literals;
using playlist::model::Item;
using playlist::model::Repeat;

constexpr int RECONNECTS = 3;
// Looks are 100 ms apart, so a directory lookup is waited on for about 8 seconds.
constexpr int BACKUP_LOOKS = 80;

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace

Player::Player(PlayerStart start) : start_(std::move(start)) {}

// False once another generation has taken over. Waiting loops poll it, and writers of the shared
// state check it again while holding `state_lock`.
bool Player::current() const {
  return start_.shared->generation.load() == start_.generation;
}

// Counts samples, not frames: two per stereo frame.
size_t Player::buffered() { return producer_.capacity() - producer_.room(); }

void Player::hand_over_if_primed(size_t threshold) {
  if (holding_ && buffered() >= threshold && current()) {
    // Cleared before the move, because `consumer_` can be given away only once in a run.
    holding_ = false;
    start_.sender.send(Cmd{Cmd::Ready{start_.generation, std::move(consumer_)}});
  }
}

void Player::set_notice(const std::string& text) {
  std::lock_guard<std::mutex> hold(start_.shared->state_lock);
  if (current()) start_.shared->state.notice = text;
}

void Player::report(RadioReport r) {
  std::lock_guard<std::mutex> hold(start_.shared->reports_lock);
  start_.shared->reports.push_back(std::move(r));
}

void Player::run() {
  // Ten samples per unit of rate is 5 seconds of stereo: at 48000 Hz, 480000 samples or 240000
  // frames.
  auto [producer, consumer] = ring::make<float>(size_t{start_.rate} * 10);
  producer_ = std::move(producer);
  consumer_ = std::move(consumer);
  holding_ = true;
  if (!current()) return;

  Shared& shared = *start_.shared;
  std::optional<uint64_t> previous;
  bool first_pass = true;
  for (;;) {
    std::optional<uint64_t> chosen;
    Item item;
    {
      std::lock_guard<std::mutex> hold(shared.state_lock);
      const Queue& queue = shared.state.queue;
      if (first_pass) {
        // The first entry is given by the caller; later ones are found from `previous`, which is
        // always set by then.
        chosen = start_.first;
      } else if (queue.repeat == Repeat::One && queue.find(*previous)) {
        chosen = previous;
      } else {
        chosen = queue.step(*previous, +1);
      }
      // Ends the run rather than cycling through broken entries: with three entries that all fail,
      // the third failure makes `failures_` 3 and nothing more is chosen. An entry that has just
      // failed isn't tried again straight away either.
      if (chosen && failures_ > 0 &&
          (failures_ >= queue.entries.size() || (!first_pass && chosen == previous))) {
        chosen.reset();
      }
      if (chosen) {
        if (const auto* entry = queue.find(*chosen)) {
          // An entry taken out of the queue can still be chosen by its id, so its item is looked
          // up among the removed ones.
          item = entry->song.item;
        } else if (auto it = queue.removed.find(*chosen); it != queue.removed.end()) {
          item = it->second.song.item;
        } else {
          chosen.reset();
        }
      }
      if (chosen && current()) shared.state.upcoming.push_back(*chosen);
    }

    if (chosen) {
      // The start position applies to the first entry only; the rest begin at 0.
      const double seconds = first_pass ? start_.seconds : 0;
      first_pass = false;
      if (const auto* file = item.file_item()) {
        play_file(*chosen, file->path, seconds);
      } else if (const auto* radio = item.radio_item()) {
        play_station(*chosen, radio->name, radio->url, seconds);
      }
      previous = chosen;
      if (!current()) return;
      continue;
    }

    // End of the queue.
    if (frames_pushed_ > 0 && holding_) {
      holding_ = false;
      if (!current()) return;
      start_.sender.send(Cmd{Cmd::Ready{start_.generation, std::move(consumer_)}});
    }
    if (frames_pushed_ > 0 && buffered() > 0) {
      // Still draining: entries added meanwhile go on into this ring.
      sleep(20ms);
      if (!current()) return;
      // Goes round to choose again from `previous`, which picks up an entry added while the last
      // samples play.
      if (previous) continue;
    }
    if (!current()) return;
    std::optional<std::string> error;
    // An earlier failure is left out when the last item played well, unless the whole run produced
    // no sound.
    if (last_failed_ || frames_pushed_ == 0) error = last_error_;
    start_.sender.send(Cmd{Cmd::Ended{start_.generation, std::move(error)}});
    return;
  }
}

// Records why an item failed. `gone_path` is given for files only; their entry is marked missing
// only if the path really no longer exists, since a file that is there may fail to decode.
void Player::fail(const std::string& message, uint64_t id, const std::string* gone_path) {
  std::fprintf(stderr, "could not play %s\n", message.c_str());
  {
    Shared& shared = *start_.shared;
    std::lock_guard<std::mutex> hold(shared.state_lock);
    if (current()) {
      shared.state.error = message;
      if (gone_path && !start_.options->exists(*gone_path)) {
        for (auto& entry : shared.state.queue.entries) {
          // Entries already marked are skipped, so `version` moves only for a real change.
          if (entry.id == id && !entry.song.missing) {
            entry.song.missing = true;
            ++shared.state.queue.version;
          }
        }
      }
    }
  }
  // Counts failures in a row: `play_file` sets it back to 0 after a file that played.
  ++failures_;
  last_error_ = message;
  last_failed_ = true;
}

void Player::play_file(uint64_t id, const std::string& path, double seconds) {
  auto err = play_once(id, Item::file(path), "", "", seconds);
  // `play_once` also answers no error when the generation changed, so this check must come before
  // success is recorded.
  if (!current()) return;
  if (!err) {
    failures_ = 0;
    last_failed_ = false;
    return;
  }
  auto name = util::paths::file_name(path);
  std::string label = name ? util::utf8_lossy(*name) : std::string();
  fail(label + ": " + *err, id, &path);
}

// Keeps a station going through drops and dead addresses. `a0` stays the station's key for backups
// and reports while `address` is the one being tried. A station has no normal end: this returns
// only after `fail` or when the generation has changed.
void Player::play_station(uint64_t id, const std::string& name, const std::string& a0,
                          double seconds) {
  const Item item = Item::radio(name, a0);
  std::vector<std::string> tried{a0};
  std::string address = a0;
  bool reconnecting = false;
  int attempt = 0;
  for (;;) {
    // Comparing the frame count before and after tells whether this try produced any sound,
    // whatever error it ended with.
    const uint64_t before = frames_pushed_;
    auto err = play_once(id, item, a0, address, seconds);
    seconds = 0;
    if (!current()) return;

    std::optional<std::string> lost;  // set when this address is given up
    if (frames_pushed_ > before) {
      // Sound starts the count afresh, so a station that drops once an hour is never given up for
      // its total number of drops.
      attempt = 1;
    } else if (!reconnecting) {
      lost = err.value_or("the station sent no audio");
    } else if (++attempt > RECONNECTS) {
      std::string e = err.value_or("the station stopped sending");
      fail(name + ": " + e, id, nullptr);
      return;
    }

    if (!lost) {
      // Reconnect after 1, 2 and 4 seconds.
      std::fprintf(stderr, "radio dropped (%s); reconnecting, try %d\n",
                   err.value_or("ended").c_str(), attempt);
      set_notice("Reconnecting\u2026 (" + std::to_string(attempt) + " of " +
                 std::to_string(RECONNECTS) + ")");
      // 10, 20 or 40 waits of 100 ms, kept short so that a change of generation is noticed
      // quickly.
      const int periods = 10 << (attempt - 1);
      for (int i = 0; i < periods; ++i) {
        if (!current()) return;
        sleep(100ms);
      }
      if (!current()) return;
      reconnecting = true;
      continue;
    }

    // Another address: the directory lookup may still be adding some.
    std::optional<std::string> next;
    for (int look = 0; look < BACKUP_LOOKS && !next; ++look) {
      if (!current()) return;
      bool stop = false;
      {
        std::lock_guard<std::mutex> hold(start_.shared->backups_lock);
        auto it = start_.shared->backups.find(a0);
        // No entry for this station means no lookup to wait for, so the search ends at once.
        if (it == start_.shared->backups.end()) {
          stop = true;
        } else {
          for (const auto& b : it->second.addresses) {
            // Skipping addresses already tried keeps two dead ones from being retried in turn for
            // ever.
            if (std::find(tried.begin(), tried.end(), b) == tried.end()) {
              next = b;
              break;
            }
          }
          // The lookup has finished and all its addresses were tried, so waiting longer can't
          // help.
          if (!next && it->second.done) stop = true;
        }
      }
      if (next || stop) break;
      sleep(100ms);
    }
    if (!current()) return;
    if (!next) {
      report({a0, *lost, std::nullopt});
      fail(name + ": " + *lost, id, nullptr);
      return;
    }
    std::fprintf(stderr, "radio: %s didn't work (%s); trying %s\n",
                 strip_credentials(tried.back()).c_str(), lost->c_str(),
                 strip_credentials(*next).c_str());
    set_notice("Trying another address for this station\u2026");
    tried.push_back(*next);
    address = *next;
    // A new address starts clean: if it sends no sound, the next one is tried at once instead of
    // going through the reconnect waits.
    reconnecting = false;
    attempt = 0;
  }
}

// Writes all samples, waiting while the ring is full. Answers false only when the generation
// changed, in which case the rest is dropped.
bool Player::push(const std::vector<float>& samples, size_t threshold) {
  size_t i = 0;
  // An odd last sample is dropped, as half a frame would swap left and right for everything after
  // it.
  const size_t whole = samples.size() - samples.size() % 2;
  while (i < whole) {
    size_t room = producer_.room();
    if (room < 2) {
      // Nobody reads the ring before it is handed over: do that before waiting on it.
      hand_over_if_primed(threshold);
      if (!current()) return false;
      sleep(10ms);
      if (!current()) return false;
      continue;
    }
    // Rounded down to an even count, so a write never asks for half a frame.
    size_t n = std::min(room - room % 2, whole - i);
    size_t pushed = producer_.push_slice(samples.data() + i, n);
    i += pushed;
    frames_pushed_ += pushed / 2;
  }
  return true;
}

// Plays one source from opening to its end. Answers an error text on failure, and nothing both at
// a normal end and when the generation changed, so callers check `current()` to tell these apart.
std::optional<std::string> Player::play_once(uint64_t id, const Item& item,
                                             const std::string& station,
                                             const std::string& address, double seconds) {
  Shared& shared = *start_.shared;
  const Options& opt = *start_.options;
  Mark mark;
  mark.id = id;
  mark.seconds = seconds;
  const auto* file = item.file_item();
  const auto* radio = item.radio_item();
  std::unique_ptr<decoder::PcmSource> source;

  if (file) {
    library::tags::Info tags = opt.read_tags(file->path);
    mark.source = tags.artist.empty() ? tags.title : tags.artist + " - " + tags.title;
    mark.duration = tags.duration;
    mark.kbps = tags.bitrate;
    mark.path = util::utf8_lossy(file->path);
    try {
      source = opt.open_file(file->path);
    } catch (const std::exception& e) {
      return error_text(e);
    }
  } else {
    mark.source = radio->name;
    mark.stream = address;
    mark.live = true;
    // Shows the station while it is still connecting, but only if nothing has been pushed: later
    // on, the marks describe audio that may still be playing.
    if (frames_pushed_ == 0) {
      std::lock_guard<std::mutex> hold(shared.state_lock);
      if (current()) shared.state.marks = {mark};
    }
    // Captures copies and a shared pointer, not `this`, so the callback doesn't depend on the
    // player's lifetime. It carries the generation and entry id the title belongs to.
    auto on_title = [shared = start_.shared, useful = opt.useful_title, name = radio->name,
                     generation = start_.generation, id](const std::string& title) {
      if (useful(title, name)) shared->set(generation, title, id);
    };
    try {
      source = opt.open_station(address, on_title);
    } catch (const std::exception& e) {
      return error_text(e);
    }
  }
  if (!source) return std::string("no audio in this file");

  if (seconds > 0) {
    try {
      source->seek(seconds);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      // A failed seek isn't fatal: a file is opened again and plays from the start, and the mark
      // says 0 to match.
      mark.seconds = 0;
      if (file) {
        try {
          source = opt.open_file(file->path);
        } catch (const std::exception& e2) {
          return error_text(e2);
        }
      }
    }
  }

  const double lead = file ? 0.1 : 1.5;
  // In samples: at 48000 Hz a file needs 9600 and a station 144000. Both are well below the ring's
  // size, so a full ring is always past the threshold.
  const size_t threshold = 2 * static_cast<size_t>(std::trunc(lead * start_.rate));
  std::vector<float> samples, out;
  std::optional<resample::Resampler> resampler;
  uint32_t source_rate = 0;

  for (;;) {
    samples.clear();
    bool more = false;
    std::optional<std::string> err;
    try {
      more = source->read(samples);
    } catch (const std::exception& e) {
      // Kept rather than returned here, so that samples decoded before the failure are still
      // played first.
      err = error_text(e);
    }
    out.clear();
    // The mark is published only with the first decoded samples, so an item that never yields
    // sound doesn't appear as playing.
    if (!samples.empty() && !resampler) {
      source_rate = source->rate();
      try {
        resampler.emplace(source_rate, start_.rate);
      } catch (const std::exception& e) {
        return error_text(e);
      }
      // The position in output frames where this item begins in the ring, after everything pushed
      // for earlier items.
      mark.frame = frames_pushed_;
      mark.detail = source->describe();
      mark.khz = source_rate / 1000.0;
      if (radio) report({station, "", address});
      std::lock_guard<std::mutex> hold(shared.state_lock);
      if (current()) {
        State& st = shared.state;
        for (auto it = st.marks.rbegin(); it != st.marks.rend(); ++it) {
          if (it->id == id && it->live) {
            // After a reconnect the station keeps its last known title until a new one arrives.
            mark.title = it->title;
            break;
          }
        }
        // At frame 0 nothing came before, so the connecting mark is replaced rather than followed
        // by a second one.
        if (mark.frame == 0) st.marks.clear();
        st.notice.clear();
        st.marks.push_back(mark);
      }
    } else if (!samples.empty() && source->rate() != source_rate) {
      // The decoded rate changed mid-stream: finish the old filter, start a new one.
      resampler->finish(out);
      source_rate = source->rate();
      try {
        resampler.emplace(source_rate, start_.rate);
      } catch (const std::exception& e) {
        if (!push(out, threshold)) return std::nullopt;
        return error_text(e);
      }
    }
    if (resampler) {
      resampler->push(samples, out);
      // At the end or on a read error, the resampler gives out what it still holds, so the item's
      // tail isn't cut off.
      if (!more) resampler->finish(out);
      if (!push(out, threshold)) return std::nullopt;
      hand_over_if_primed(threshold);
    }
    if (err) return err;
    if (!more) {
      // For a station, silence isn't an error here: `play_station` sees that no frames were added
      // and chooses the text itself.
      if (!resampler && file) return std::string("no audio in this file");
      return std::nullopt;
    }
    if (!current()) return std::nullopt;
  }
}

}  // namespace audio::engine
