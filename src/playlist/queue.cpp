/*
 * Keeps a list of songs under lasting ids, plus a separate play order of ids used while shuffle is
 * on. insert and remove keep that order in step with the entries; sort and move_to leave it alone,
 * so they change what plays next only with shuffle off. remove links a dropped entry to the next
 * surviving one, and step follows those links, so playback can go on from an entry that is gone.
 * With shuffle off, insert adds nothing to the order, so reshuffle has to run when shuffle is
 * turned on.
 */
#include "playlist/queue.h"

#include <algorithm>
#include <random>
#include <unordered_map>

#include "playlist/natural.h"
#include "util/fs.h"
#include "util/path.h"

namespace playlist::model {

// ---- Repeat and SortBy as JSON ----

std::string_view to_text(Repeat r) {
  switch (r) {
    case Repeat::Off: return "off";
    case Repeat::All: return "all";
    case Repeat::One: return "one";
  }
  // Reached only by a value outside the enumerators.
  return "off";
}

std::string_view to_text(SortBy s) {
  switch (s) {
    case SortBy::Title: return "title";
    case SortBy::Artist: return "artist";
    case SortBy::Path: return "path";
    case SortBy::Reverse: return "reverse";
  }
  return "title";
}

namespace {

// The given value as the error texts describe it.
template <class J>
std::string describe_value(const J& j) {
  if (j.is_null()) return "unit value";
  if (j.is_boolean()) return std::string("boolean `") + (j.template get<bool>() ? "true" : "false") + "`";
  // True for signed and unsigned integers alike, so only numbers held as floating point reach the
  // next test.
  if (j.is_number_integer()) return "integer `" + j.dump() + "`";
  if (j.is_number_float()) return "floating point `" + j.dump() + "`";
  if (j.is_string()) return "string \"" + j.template get<std::string>() + "\"";
  if (j.is_array()) return "sequence";
  if (j.is_object()) return "map";
  return "value";
}

// Matches names through to_text, so reading and writing cannot drift apart. An object is accepted
// as a name with a null value: {"all": null} reads as All, while {"all": 1} throws "invalid type:
// integer `1`, expected unit". The key is looked up first, so an unknown name is reported before a
// wrong value.
template <class E, size_t N, class J>
E enum_from_json(const J& j, const E (&variants)[N]) {
  auto by_text = [&](const std::string& text) {
    for (E v : variants)
      if (to_text(v) == text) return v;
    std::string expected = "one of ";
    for (size_t i = 0; i < N; ++i) {
      if (i) expected += ", ";
      expected += "`" + std::string(to_text(variants[i])) + "`";
    }
    throw std::invalid_argument("unknown variant `" + text + "`, expected " + expected);
  };
  if (j.is_string()) return by_text(j.template get<std::string>());
  if (j.is_object()) {
    if (j.size() != 1) throw std::invalid_argument("invalid value: map, expected map with a single key");
    auto it = j.begin();
    E v = by_text(it.key());
    if (!it.value().is_null())
      throw std::invalid_argument("invalid type: " + describe_value(it.value()) + ", expected unit");
    return v;
  }
  throw std::invalid_argument("invalid type: " + describe_value(j) + ", expected string or map");
}

// These lists decide which names are accepted and the order in which the error text gives them. A
// new enumerator must be added here as well as in to_text, or it would be written but refused on
// reading.
constexpr Repeat REPEATS[] = {Repeat::Off, Repeat::All, Repeat::One};
constexpr SortBy SORTS[] = {SortBy::Title, SortBy::Artist, SortBy::Path, SortBy::Reverse};

}  // namespace

Repeat repeat_from_json(const nlohmann::json& j) { return enum_from_json(j, REPEATS); }
SortBy sort_by_from_json(const nlohmann::json& j) { return enum_from_json(j, SORTS); }
Repeat repeat_from_json(const nlohmann::ordered_json& j) { return enum_from_json(j, REPEATS); }
SortBy sort_by_from_json(const nlohmann::ordered_json& j) { return enum_from_json(j, SORTS); }

// ---- Shuffle ----

namespace {

// b must lie between 1 and 63: a shift by 64 bits is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// With an empty message there is a single closing block, mixed in with one round; the 0xff then
// marks the finish, which takes three rounds. The keys are thus the only input, and the caller has
// to change them to get another result.
uint64_t siphash13_empty(uint64_t k0, uint64_t k1) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const uint64_t last = 0;  // no bytes: the length (0) in the top byte, no tail
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct SeedKeys {
  uint64_t k0, k1;
  SeedKeys() {
    std::random_device rd;
    // Each draw supplies 32 bits, so two are joined for each 64-bit key.
    k0 = (uint64_t{rd()} << 32) ^ rd();
    k1 = (uint64_t{rd()} << 32) ^ rd();
  }
};

}  // namespace

uint64_t fresh_seed() {
  // One pair of keys per thread: no lock is needed, and the random device is read only at a
  // thread's first call. Advancing k0 afterwards gives the next call a different key to hash.
  thread_local SeedKeys keys;
  uint64_t seed = siphash13_empty(keys.k0, keys.k1);
  keys.k0 += 1;
  return seed;
}

// Walks from the last place down, swapping each with a place from 0 to i, so a value may also stay
// put. The same seed gives the same result, and seeds 6 and 7 agree because the lowest bit is set.
// With seed 1 the first x is 1082269761; for three values that is 0 modulo 3, so the last value is
// swapped with the first.
void shuffle(std::vector<uint64_t>& values, uint64_t seed) {
  if (values.size() < 2) return;
  uint64_t x = seed | 1;
  for (size_t i = values.size() - 1; i >= 1; --i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    size_t j = static_cast<size_t>(x % (i + 1));
    std::swap(values[i], values[j]);
  }
}

void shuffle(std::vector<uint64_t>& values) {
  // Tested here too, so that a list with nothing to shuffle does not use up a seed.
  if (values.size() < 2) return;
  shuffle(values, fresh_seed());
}

// ---- Queue ----

void Queue::shuffle_ids(std::vector<uint64_t>& ids) const {
  if (ids.size() < 2) return;
  // The full name is needed because the member flag `shuffle` hides the free function inside the
  // class.
  playlist::model::shuffle(ids, seeds ? seeds() : fresh_seed());
}

const Queue::Entry* Queue::find(uint64_t id) const {
  for (const auto& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

std::vector<uint64_t> Queue::play_order() const {
  if (shuffle) return order;
  std::vector<uint64_t> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

void Queue::insert(std::vector<Song> songs, std::optional<size_t> at, uint64_t current) {
  if (songs.empty()) return;
  const size_t before = entries.size();
  std::vector<Entry> added;
  std::vector<uint64_t> new_ids;
  added.reserve(songs.size());
  for (auto& song : songs) {
    // Incremented before use, so the first id is 1 and 0 can stand for "no entry" in calls such as
    // the one in replace.
    ++last_id;
    new_ids.push_back(last_id);
    added.push_back({last_id, std::move(song)});
  }
  // Entries that were removed with nothing after them now get a successor: the first song of the
  // new block. Without this, step would go on treating them as lying past the end.
  for (auto& [id, r] : removed)
    if (!r.next) r.next = new_ids.front();
  if (shuffle) {
    // The current entry and what came before it keep their places; what follows it is
    // shuffled together with the new ids.
    std::vector<uint64_t> tail;
    auto it = std::find(order.begin(), order.end(), current);
    if (it != order.end()) {
      tail.assign(it + 1, order.end());
      order.erase(it + 1, order.end());
    } else {
      tail = std::move(order);
      order.clear();
    }
    // With order 5, 2, 7, current 2 and new ids 8 and 9, the places of 5 and 2 stay fixed and 7,
    // 8, 9 are shuffled behind them.
    tail.insert(tail.end(), new_ids.begin(), new_ids.end());
    shuffle_ids(tail);
    order.insert(order.end(), tail.begin(), tail.end());
  }
  // The position applies to the queue order only; under shuffle it has no bearing on when the new
  // songs play.
  size_t pos = at && *at < before ? *at : before;
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(pos),
                 std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  ++version;
}

void Queue::replace(std::vector<Song> songs, size_t start) {
  entries.clear();
  order.clear();
  removed.clear();
  insert(std::move(songs), std::nullopt, 0);
  // insert has already shuffled the ids, but without a first entry. A start past the end passes 0,
  // which matches no id, so the order then stays wholly random.
  if (shuffle) reshuffle(start < entries.size() ? entries[start].id : 0);
}

std::optional<uint64_t> Queue::step(uint64_t id, int32_t delta) const {
  // Reads the play order where it lies (no copy: a step runs for every skip and every
  // entry played).
  const int64_t n = static_cast<int64_t>(shuffle ? order.size() : entries.size());
  if (n == 0) return std::nullopt;
  auto at = [&](int64_t i) { return shuffle ? order[static_cast<size_t>(i)] : entries[static_cast<size_t>(i)].id; };
  // The successor of a removed entry is already one step forward, so forward moves count one less.
  // If 2 is removed from 1, 2, 3, 4, its link leads to 3, now at index 1: delta 1 gives 1 + 0,
  // which is entry 3, and delta -1 gives 1 - 1, which is entry 1.
  const int64_t adj = delta > 0 ? int64_t{delta} - 1 : int64_t{delta};
  auto position = [&](uint64_t x) -> std::optional<int64_t> {
    if (shuffle) {
      auto it = std::find(order.begin(), order.end(), x);
      if (it == order.end()) return std::nullopt;
      return static_cast<int64_t>(it - order.begin());
    }
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == x; });
    if (it == entries.end()) return std::nullopt;
    return static_cast<int64_t>(it - entries.begin());
  };
  int64_t t;
  if (auto i = position(id)) {
    t = *i + delta;
  } else if (removed.count(id)) {
    uint64_t r = id;
    // The links only lead forward to ids handed out later, so the walk ends; the bound
    // guards against a queue whose fields were assigned by hand.
    for (size_t guard = 0; guard <= removed.size(); ++guard) {
      auto it = removed.find(r);
      if (it == removed.end() || !it->second.next) break;
      r = *it->second.next;
    }
    // If the chain ends without a living successor, the removed entry counts as lying just past
    // the end: delta -1 gives the last entry, while delta 1 gives n, which is no entry unless
    // repeat wraps it to the first.
    auto found = removed.count(r) ? std::nullopt : position(r);
    t = found ? *found + adj : n + adj;
  } else {
    // An id that is neither present nor removed leads to the first entry, whatever the delta.
    t = 0;
  }
  // In C++ the remainder takes the sign of t, hence the second step: for t = -1 and n = 4, -1 + 4
  // gives 3, the last entry.
  if (repeat == Repeat::All) t = ((t % n) + n) % n;
  if (t < 0 || t >= n) return std::nullopt;
  return at(t);
}

void Queue::remove(const Ids& ids) {
  if (!ids.empty()) {
    // Taken before anything is erased, because the links need the old neighbours. Walking it
    // backwards keeps `surviving` at the nearest kept entry that follows: removing 2 and 3 from 1,
    // 2, 3, 4 links both to 4.
    const std::vector<uint64_t> p = play_order();
    // Holds pointers into entries, so the songs have to be copied into `removed` before the erase
    // below.
    std::unordered_map<uint64_t, const Song*> songs_by_id;
    for (const auto& e : entries) songs_by_id.emplace(e.id, &e.song);
    std::optional<uint64_t> surviving;
    for (auto it = p.rbegin(); it != p.rend(); ++it) {
      if (ids.count(*it)) {
        auto s = songs_by_id.find(*it);
        if (s != songs_by_id.end()) removed[*it] = Removed{*s->second, surviving};
      } else {
        surviving = *it;
      }
    }
    std::erase_if(entries, [&](const Entry& e) { return ids.count(e.id) > 0; });
    std::erase_if(order, [&](uint64_t id) { return ids.count(id) > 0; });
  }
  ++version;
}

void Queue::crop(const Ids& keep) {
  Ids drop;
  for (const auto& e : entries)
    if (!keep.count(e.id)) drop.insert(e.id);
  // Goes through remove so that the dropped entries get their links too.
  remove(drop);
}

void Queue::remove_duplicates() {
  std::unordered_set<std::string> seen;
  Ids dups;
  // The first entry in queue order stays, even if shuffle would play a later copy sooner.
  for (const auto& e : entries)
    if (!seen.insert(e.song.location()).second) dups.insert(e.id);
  remove(dups);
}

// `to` is an index into the list as it stands before the move, so it is turned into a count of
// unselected entries ahead of it. Moving 2 and 4 to index 3 in 1, 2, 3, 4, 5 finds 1 and 3 ahead,
// so b is 2 and the result is 1, 3, 2, 4, 5. The selected entries keep their relative order.
void Queue::move_to(const Ids& ids, size_t to) {
  const size_t k = std::min(to, entries.size());
  size_t b = 0;
  for (size_t i = 0; i < k; ++i)
    if (!ids.count(entries[i].id)) ++b;
  std::vector<Entry> selected, others;
  for (auto& e : entries) (ids.count(e.id) ? selected : others).push_back(std::move(e));
  entries.clear();
  auto split = others.begin() + static_cast<std::ptrdiff_t>(b);
  entries.insert(entries.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(split));
  entries.insert(entries.end(), std::make_move_iterator(selected.begin()),
                 std::make_move_iterator(selected.end()));
  entries.insert(entries.end(), std::make_move_iterator(split), std::make_move_iterator(others.end()));
  ++version;
}

void Queue::sort(SortBy by) {
  if (by == SortBy::Reverse) {
    std::reverse(entries.begin(), entries.end());
  } else {
    // Keys are made once per entry for the length of the sort.
    struct Keyed {
      NaturalKey first;
      std::optional<NaturalKey> second;
      size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const Song& s = entries[i].song;
      switch (by) {
        case SortBy::Title: keyed.push_back({NaturalKey(s.title), std::nullopt, i}); break;
        case SortBy::Artist: keyed.push_back({NaturalKey(s.artist), NaturalKey(s.title), i}); break;
        default: keyed.push_back({NaturalKey(s.location()), std::nullopt, i}); break;
      }
    }
    // Stable, so entries with equal keys keep their present order; for artists, the title decides
    // first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      auto c = a.first.compare(b.first);
      if (c == 0 && a.second && b.second) c = a.second->compare(*b.second);
      return c < 0;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs once in keyed, so no entry is moved from twice.
    for (const auto& k : keyed) sorted.push_back(std::move(entries[k.index]));
    entries = std::move(sorted);
  }
  ++version;
}

void Queue::reshuffle(uint64_t current) {
  order.clear();
  for (const auto& e : entries) order.push_back(e.id);
  shuffle_ids(order);
  auto it = std::find(order.begin(), order.end(), current);
  // A swap keeps every id in the list exactly once: 3, 1, 4, 2 with current 4 becomes 4, 1, 3, 2.
  // An unknown id leaves the shuffled order as it is.
  if (it != order.end()) std::iter_swap(order.begin(), it);
}

void Queue::describe(const std::map<std::string, Description>& names) {
  // Paths are matched as paths: "a//b" and "a/./b" name the same file as "a/b".
  std::unordered_map<std::string, const Description*> by_path;
  // If two keys name the same file, emplace keeps the first in the map's order. The pointers refer
  // to `names`, which outlives this call.
  for (const auto& [path, d] : names) by_path.emplace(util::paths::canonical(path), &d);
  for (auto& e : entries) {
    const auto* file = e.song.item.file_item();
    if (!file) continue;
    auto it = by_path.find(util::paths::canonical(file->path));
    if (it == by_path.end()) continue;
    e.song.title = it->second->title;
    e.song.artist = it->second->artist;
    e.song.duration = it->second->duration;
  }
  ++version;
}

namespace {

bool same_folder(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Two paths without a parent count as sharing a folder; one with and one without do not.
  if (!a || !b) return !a && !b;
  return util::paths::same(*a, *b);
}

}  // namespace

void Queue::locate(uint64_t id, const std::string& path,
                   const std::function<bool(std::string_view)>& exists) {
  auto target = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
  if (target == entries.end() || !target->song.item.is_file()) return;
  // A copy, because the loop overwrites the target's own path while later entries are still
  // compared with the old one.
  const std::string old = target->song.item.file_item()->path;
  const auto old_folder = util::paths::parent(old);
  auto is_file = [&](std::string_view p) { return exists ? exists(p) : util::is_existing_file(p); };
  for (auto& e : entries) {
    auto* file = e.song.item.file_item();
    if (!file) continue;
    std::string candidate;
    if (e.id == id || util::paths::same(file->path, old)) {
      // Other entries for the same old file follow the target, whether or not they are marked
      // missing.
      candidate = path;
    } else if (e.song.missing && same_folder(util::paths::parent(file->path), old_folder)) {
      auto name = util::paths::file_name(file->path);
      if (!name) continue;
      // When /a/x.mp3 is located at /b/x.mp3, a missing /a/y.mp3 is tried as /b/y.mp3.
      candidate = util::paths::with_file_name(path, *name);
    } else {
      continue;
    }
    // A candidate that is not there changes nothing, even for the target: its path and missing
    // flag stay.
    if (is_file(candidate)) {
      file->path = std::move(candidate);
      e.song.missing = false;
    }
  }
  ++version;
}

std::vector<Row> Queue::rows() const {
  std::vector<Row> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.emplace_back(e.id, e.song);
  return out;
}

std::string Queue::rows_text() const {
  // Two bytes for the brackets, then one per row for a comma.
  size_t size = 2;
  for (const auto& e : entries) size += row_text_size(e.song) + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    append_row(out, entries[i].id, entries[i].song);
  }
  out += ']';
  return out;
}

std::vector<Song> Queue::songs() const {
  std::vector<Song> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.song);
  return out;
}

}  // namespace playlist::model
