/*
 * Forwards each radio query to the shared directory object and returns its answer or error
 * unchanged. No state is kept here, and the calls block until the directory answers, which is why
 * all three are registered on the pool.
 */
#include "commands/radio_directory.h"

#include "commands/table.h"
#include "radio/browser_api_directory.h"

namespace commands {

using radio::browser_api::Category;
using radio::browser_api::Directory;
using radio::browser_api::Station;

util::Result<std::vector<Station>> radio_stations(Directory& directory, std::string by, std::string value,
                                                  uint32_t offset) {
  return directory.stations(by, value, offset);
}

util::Result<std::vector<Category>> radio_categories(Directory& directory, std::string kind) {
  return directory.categories(kind);
}

// There are three outcomes: an error, a station, or success with no station, so callers must check
// both layers.
util::Result<std::optional<Station>> radio_station_by_id(Directory& directory, std::string id) {
  return directory.by_id(id);
}

void register_radio_directory_commands(Table& t) {
  t.pool("radio_stations", radio_stations, state<Directory>("directory"), arg<std::string>("by"),
         arg<std::string>("value"), arg<uint32_t>("offset"));
  t.pool("radio_categories", radio_categories, state<Directory>("directory"), arg<std::string>("kind"));
  t.pool("radio_station_by_id", radio_station_by_id, state<Directory>("directory"), arg<std::string>("id"));
}

}  // namespace commands
