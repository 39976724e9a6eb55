/*
 * Copies the playback state into one consistent picture under the state lock and turns such
 * pictures into JSON. `snapshot` asks `find_heard` what is sounding, describes it from that mark
 * or else from the queue entry, then adds queue, status and settings. Both `to_json` overloads run
 * the same `write` template, so the two JSON types carry the same keys.
 */
#include "audio/snapshot.h"

#include <algorithm>
#include <cmath>

#include "util/text.h"

namespace audio::engine {

namespace {

// "Artist - Title" when the entry has an artist, else its title.
std::string label_of(const Song& song) {
  return song.artist.empty() ? song.title : song.artist + " - " + song.title;
}

// An absent value becomes null, so its key stays in the object.
template <class J>
J optional_json(const std::optional<double>& v) {
  return v ? J(*v) : J(nullptr);
}

// A 32-bit float as the number that prints as its shortest text; null when not finite.
template <class J>
J float_json(float v) {
  // Plain widening to double would print 0.1f as 0.10000000149011612.
  return std::isfinite(v) ? J(eq::json_number(v)) : J(nullptr);
}

// Starts from an empty object, so keys already in `j` do not survive. The order of assignment is
// the key order of ordered_json.
template <class J>
void write(J& j, const Snapshot& s) {
  j = J::object();
  j["status"] = std::string(to_text(s.status));
  // By default nlohmann's `dump` throws on invalid UTF-8, so free text passes through `utf8_lossy`
  // first.
  j["source"] = util::utf8_lossy(s.source);
  j["title"] = util::utf8_lossy(s.title);
  j["detail"] = util::utf8_lossy(s.detail);
  j["error"] = util::utf8_lossy(s.error);
  j["notice"] = util::utf8_lossy(s.notice);
  j["id"] = s.id;
  j["index"] = s.index ? J(*s.index) : J(nullptr);
  j["count"] = s.count;
  j["queueVersion"] = s.queue_version;
  j["shuffle"] = s.shuffle;
  j["repeat"] = std::string(playlist::model::to_text(s.repeat));
  j["seconds"] = s.seconds;
  j["duration"] = optional_json<J>(s.duration);
  j["live"] = s.live;
  j["path"] = s.path ? J(util::utf8_lossy(*s.path)) : J(nullptr);
  j["stream"] = s.stream ? J(util::utf8_lossy(*s.stream)) : J(nullptr);
  j["kbps"] = s.kbps ? J(*s.kbps) : J(nullptr);
  j["khz"] = s.khz;
  j["volume"] = float_json<J>(s.volume);
  J eq_json = s.eq;
  j["eq"] = std::move(eq_json);
  j["balance"] = float_json<J>(s.balance);
  j["device"] = util::utf8_lossy(s.device);
  j["underruns"] = s.underruns;
  j["latencyMs"] = s.latency_ms;
}

}  // namespace

Snapshot snapshot(Shared& shared) {
  Snapshot s;
  std::lock_guard<std::mutex> hold(shared.state_lock);
  const State& st = shared.state;
  const auto& meters = *shared.meters;

  const Heard heard = find_heard(st, shared.played(), shared.rate.load());
  // Set even without a mark, because the queue lookups below go by this id.
  s.id = heard.id;
  if (const Mark* m = heard.mark) {
    s.source = m->source;
    s.title = m->title;
    s.detail = m->detail;
    s.duration = m->duration;
    s.path = m->path;
    s.stream = m->stream;
    s.kbps = m->kbps;
    s.khz = m->khz;
    s.live = m->live;
  }

  const Queue& q = st.queue;
  // Without a mark, or with one that has no label, the queue entry describes the sound. Looking in
  // `removed` too keeps the label of a song taken out of the queue while still heard; such a song
  // gets no index below.
  if (s.source.empty()) {
    const Song* song = nullptr;
    if (const auto* entry = q.find(s.id)) {
      song = &entry->song;
    } else if (auto it = q.removed.find(s.id); it != q.removed.end()) {
      song = &it->second.song;
    }
    if (song) {
      s.source = label_of(*song);
      s.duration = song->duration;
      s.live = song->item.is_radio();
      if (const auto* file = song->item.file_item()) {
        s.path = util::utf8_lossy(file->path);
      } else {
        // A mark without a label may already have set a path.
        s.path.reset();
      }
    }
  }

  for (size_t i = 0; i < q.entries.size(); ++i) {
    if (q.entries[i].id == s.id) {
      s.index = i;
      break;
    }
  }
  s.count = q.entries.size();
  s.queue_version = q.version;
  s.shuffle = q.shuffle;
  s.repeat = q.repeat;

  s.status = st.status;
  if (st.status != Status::Stopped) {
    // With a duration of 180, a position of 181.5 becomes 180; without a duration it stays as it
    // is.
    s.seconds = heard.seconds;
    // std::min would keep a NaN position; a known length caps it either way.
    if (s.duration && !(s.seconds <= *s.duration)) s.seconds = *s.duration;
  }

  s.error = st.error;
  s.notice = st.notice;
  s.volume = st.volume;
  s.eq = st.eq;
  s.balance = st.balance;
  s.device = st.device;
  s.underruns = meters.underruns.load();
  // Whole division: 23,900 microseconds give 23.
  s.latency_ms = meters.latency_us.load() / 1000;
  return s;
}

// Qualified because the plain name would find this member, which takes no argument.
Snapshot Engine::snapshot() const { return audio::engine::snapshot(*shared_); }

void to_json(nlohmann::ordered_json& j, const Snapshot& s) { write(j, s); }
void to_json(nlohmann::json& j, const Snapshot& s) { write(j, s); }

}  // namespace audio::engine
