// Songs (what can be played: a local file or a radio stream) and rows (how the front end
// sees a song). Plain values; nothing here touches the disk or fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace playlist::model {

// Where a song comes from.
struct Item {
  // A local music file; the path is kept byte for byte and need not be UTF-8.
  struct File {
    std::string path;
    bool operator==(const File&) const = default;
  };
  // A radio stream: the display name and the stream address exactly as given.
  struct Radio {
    std::string name;
    std::string url;
    bool operator==(const Radio&) const = default;
  };

  std::variant<File, Radio> value;

  static Item file(std::string path) { return Item{File{std::move(path)}}; }
  static Item radio(std::string name, std::string url) {
    return Item{Radio{std::move(name), std::move(url)}};
  }

  bool is_file() const { return std::holds_alternative<File>(value); }
  bool is_radio() const { return std::holds_alternative<Radio>(value); }
  // The variant's contents, or null for the other variant.
  const File* file_item() const { return std::get_if<File>(&value); }
  File* file_item() { return std::get_if<File>(&value); }
  const Radio* radio_item() const { return std::get_if<Radio>(&value); }

  bool operator==(const Item&) const = default;
};

struct Song {
  std::optional<double> duration;  // seconds; absent when not read
  std::string title;
  std::string artist;  // empty when there is none
  Item item;
  bool missing = false;  // a local file that was not found when the song was made

  // A song for a local file, labelled from the file stem (split at " - ").
  static Song file(std::string path);
  // A song for a stream: labelled with the trimmed name, or the address when that is blank.
  static Song radio(std::string_view name, std::string url);

  // Replaces title and artist: "Artist - Title" at the first " - " when both trimmed sides
  // are non-empty, otherwise the whole trimmed label is the title.
  void set_label(std::string_view label);

  // The stream address, or the path as UTF-8 with invalid sequences replaced by U+FFFD:
  // what rows show and what sorting by path and duplicate removal compare.
  std::string location() const;

  bool operator==(const Song&) const = default;
};

// The flat record through which the front end sees a song.
struct Row {
  uint64_t id = 0;
  std::string title;
  std::string artist;
  std::optional<double> duration;
  bool radio = false;
  bool missing = false;
  std::string location;

  Row() = default;
  Row(uint64_t id, const Song& song);

  bool operator==(const Row&) const = default;
};

// {"id","title","artist","duration","radio","missing","location"} in this order; duration
// is null when absent or not finite. dump() writes it without white space.
void to_json(nlohmann::ordered_json& j, const Row& row);

// The text of `Row(id, song)` as `to_json` and a compact dump give it (invalid UTF-8
// replaced), appended to `out` without building the row or a JSON value.
void append_row(std::string& out, uint64_t id, const Song& song);
// About the length of that text (for reserving room; escapes may make it longer).
size_t row_text_size(const Song& song);
// The JSON list of the songs' rows, numbered from 0 in order.
std::string rows_text(const std::vector<Song>& songs);

}  // namespace playlist::model
