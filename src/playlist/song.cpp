#include "playlist/song.h"

#include <cmath>

#include "util/path.h"
#include "util/text.h"

namespace playlist::model {

Song Song::file(std::string path) {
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
  song.title = label;
  song.item = Item::radio(std::move(label), std::move(url));
  return song;
}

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
  if (row.duration && std::isfinite(*row.duration))
    j["duration"] = *row.duration;
  else
    j["duration"] = nullptr;
  j["radio"] = row.radio;
  j["missing"] = row.missing;
  j["location"] = row.location;
}

}  // namespace playlist::model
