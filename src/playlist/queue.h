// The play queue: entries with stable ids, an optional shuffled play order, links from
// removed entries to their successors, a repeat mode and an edit counter.
//
// The queue has no lock of its own: it lives in the engine's state and is only touched with
// the engine's state lock held (edits on the engine's control thread, readers in commands).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "playlist/song.h"

namespace playlist::model {

enum class Repeat { Off, All, One };
enum class SortBy { Title, Artist, Path, Reverse };

// "off", "all", "one"; "title", "artist", "path", "reverse".
std::string_view to_text(Repeat r);
std::string_view to_text(SortBy s);

// Reads a JSON string holding one of the texts (exact), or an object whose only key is one
// of them with the value null. Throws std::invalid_argument with "unknown variant `{}`,
// expected one of `off`, `all`, `one`", "invalid type: {}, expected string or map" or
// "invalid value: map, expected map with a single key"; the given value is described as
// "integer `5`", "floating point `2.5`", "boolean `true`", "unit value" (null), "sequence"
// or "map".
Repeat repeat_from_json(const nlohmann::json& j);
SortBy sort_by_from_json(const nlohmann::json& j);
Repeat repeat_from_json(const nlohmann::ordered_json& j);
SortBy sort_by_from_json(const nlohmann::ordered_json& j);

template <class J>
void to_json(J& j, Repeat r) { j = std::string(to_text(r)); }
template <class J>
void to_json(J& j, SortBy s) { j = std::string(to_text(s)); }
template <class J>
void from_json(const J& j, Repeat& r) { r = repeat_from_json(j); }
template <class J>
void from_json(const J& j, SortBy& s) { s = sort_by_from_json(j); }

// Fisher-Yates shuffle driven by a 64-bit xorshift generator, with a fresh random seed on
// every call. Lists of fewer than two values stay as they are.
void shuffle(std::vector<uint64_t>& values);
// The same shuffle from a given seed (its lowest bit is set so the state is never 0).
void shuffle(std::vector<uint64_t>& values, uint64_t seed);
// A fresh seed: SipHash-1-3 of nothing, keyed with two per-thread random keys, the first
// advanced by one for every seed taken.
uint64_t fresh_seed();

// What name learning knows about a file: title, artist, duration.
struct Description {
  std::string title;
  std::string artist;
  std::optional<double> duration;
};

class Queue {
 public:
  struct Entry {
    uint64_t id;
    Song song;
  };
  struct Removed {
    Song song;
    std::optional<uint64_t> next;  // the entry that followed it in play order
  };
  using Ids = std::unordered_set<uint64_t>;

  std::vector<Entry> entries;                       // queue order
  std::vector<uint64_t> order;                      // play order while shuffle is on
  std::unordered_map<uint64_t, Removed> removed;    // emptied only by replace
  uint64_t last_id = 0;                             // ids are never handed out twice
  uint64_t version = 0;                             // edit counter
  bool shuffle = false;
  Repeat repeat = Repeat::Off;

  // Where shuffle seeds come from; empty means fresh_seed(). Tests set a fixed source.
  std::function<uint64_t()> seeds;

  // Adds the songs as one block at `at` (the end when absent or past it); with shuffle on,
  // the play order after the current entry is shuffled together with the new ids.
  void insert(std::vector<Song> songs, std::optional<size_t> at, uint64_t current);
  // Empties entries, order and removed (ids, version, shuffle and repeat stay) and inserts
  // the songs; with shuffle on the entry at `start` comes first in the play order.
  void replace(std::vector<Song> songs, size_t start);
  // The entry `delta` places from `id` in play order, through the links of removed entries.
  std::optional<uint64_t> step(uint64_t id, int32_t delta) const;
  void remove(const Ids& ids);
  void crop(const Ids& keep);
  void remove_duplicates();
  void move_to(const Ids& ids, size_t to);
  void sort(SortBy by);
  void reshuffle(uint64_t current);
  // Sets title, artist and duration of every file entry whose path (compared component by
  // component) is a key of `names`.
  void describe(const std::map<std::string, Description>& names);
  // Points entry `id` at `path`, and repairs missing siblings from the same folder whose
  // files exist beside the new path. `exists` is the regular-file test (links followed).
  void locate(uint64_t id, const std::string& path,
              const std::function<bool(std::string_view)>& exists = nullptr);

  std::vector<Row> rows() const;
  // The rows' JSON list, written straight from the entries (see `append_row`).
  std::string rows_text() const;
  std::vector<Song> songs() const;

  // The entry with this id, or null.
  const Entry* find(uint64_t id) const;
  // The play order: `order` while shuffle is on, else the ids in queue order.
  std::vector<uint64_t> play_order() const;

 private:
  void shuffle_ids(std::vector<uint64_t>& ids) const;
};

}  // namespace playlist::model
