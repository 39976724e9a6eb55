/*
 * Builds songs from file paths or stream addresses and writes them as rows for the front end. The
 * label is made first and split into artist and title where it can be. A row can be written in two
 * ways, through a Row and to_json or straight into a string with append_row, and both must give
 * the same text, so a change to a key, its order or a null rule belongs in both.
 */
#include "playlist/song.h"

#include <cmath>

#include "util/json_text.h"
#include "util/path.h"
#include "util/text.h"

namespace playlist::model {

Song Song::file(std::string path) {
  // Read before the path is moved into the item below.
  std::string label = util::utf8_lossy(util::paths::file_stem(path).value_or(""));
  Song song;
  song.item = Item::file(std::move(path));
  song.set_label(label);
  return song;
}

Song Song::radio(std::string_view name, std::string url) {
  std::string_view trimmed = util::trim(name);
  std::string label = trimmed.empty() ? url : std::string(trimmed);
  Song song;
  // Title and item both need the label, so it is copied here before being moved.
  song.title = label;
  song.item = Item::radio(std::move(label), std::move(url));
  return song;
}

// "A - B - C" gives artist "A" and title "B - C". In " - Title" the artist side is empty, so the
// whole trimmed label, "- Title", becomes the title and any earlier artist is cleared.
void Song::set_label(std::string_view label) {
  size_t at = label.find(" - ");
  if (at != std::string_view::npos) {
    std::string_view before = util::trim(label.substr(0, at));
    std::string_view after = util::trim(label.substr(at + 3));
    if (!before.empty() && !after.empty()) {
      artist = std::string(before);
      title = std::string(after);
      return;
    }
  }
  title = std::string(util::trim(label));
  artist.clear();
}

std::string Song::location() const {
  if (const auto* radio = item.radio_item()) return radio->url;
  // An item that is not a radio stream holds a file, so the pointer is not null here.
  return util::utf8_lossy(item.file_item()->path);
}

Row::Row(uint64_t id, const Song& song)
    : id(id),
      title(song.title),
      artist(song.artist),
      duration(song.duration),
      radio(song.item.is_radio()),
      missing(song.missing),
      location(song.location()) {}

void to_json(nlohmann::ordered_json& j, const Row& row) {
  j = nlohmann::ordered_json::object();
  j["id"] = row.id;
  j["title"] = row.title;
  j["artist"] = row.artist;
  // JSON has no form for infinity or NaN, so these are written as null.
  if (row.duration && std::isfinite(*row.duration))
    j["duration"] = *row.duration;
  else
    j["duration"] = nullptr;
  j["radio"] = row.radio;
  j["missing"] = row.missing;
  j["location"] = row.location;
}

void append_row(std::string& out, uint64_t id, const Song& song) {
  namespace jt = util::json_text;
  out += "{\"id\":";
  jt::append_uint(out, id);
  out += ",\"title\":";
  jt::append_string(out, song.title);
  out += ",\"artist\":";
  jt::append_string(out, song.artist);
  out += ",\"duration\":";
  if (song.duration && std::isfinite(*song.duration)) jt::append_double(out, *song.duration);
  else jt::append_null(out);
  out += ",\"radio\":";
  jt::append_bool(out, song.item.is_radio());
  out += ",\"missing\":";
  jt::append_bool(out, song.missing);
  out += ",\"location\":";
  // The location without a copy: the address, or the path when it is UTF-8 already.
  if (const auto* radio = song.item.radio_item()) {
    jt::append_string(out, radio->url);
  } else if (const std::string& path = song.item.file_item()->path; util::is_utf8(path)) {
    jt::append_string(out, path);
  } else {
    jt::append_string(out, util::utf8_lossy(path));
  }
  out += '}';
}

// Only an estimate for reserving room: a longer text makes the string grow but is not cut.
size_t row_text_size(const Song& song) {
  const auto* radio = song.item.radio_item();
  const size_t location = radio ? radio->url.size() : song.item.file_item()->path.size();
  // The keys, punctuation, id, duration and flags take about 100 bytes.
  return song.title.size() + song.artist.size() + location + 100;
}

std::string rows_text(const std::vector<Song>& songs) {
  size_t size = 2;
  for (const auto& s : songs) size += row_text_size(s) + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < songs.size(); ++i) {
    if (i > 0) out += ',';
    // The id is the index in the list, unlike in Queue::rows_text, which writes the entries' own
    // ids.
    append_row(out, i, songs[i]);
  }
  out += ']';
  return out;
}

}  // namespace playlist::model
