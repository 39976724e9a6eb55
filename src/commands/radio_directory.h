// The front end's commands of the radio directory: a page of stations, the category lists
// and one station by id. Each runs its directory call on the pool for blocking work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "radio/browser_api.h"
#include "util/result.h"

namespace radio::browser_api {
class Directory;
}

namespace commands {

class Table;

// The bodies, on a thread of the blocking pool: the directory's answer or its error text.
util::Result<std::vector<radio::browser_api::Station>> radio_stations(radio::browser_api::Directory& directory,
                                                                      std::string by, std::string value,
                                                                      uint32_t offset);
util::Result<std::vector<radio::browser_api::Category>> radio_categories(radio::browser_api::Directory& directory,
                                                                         std::string kind);
util::Result<std::optional<radio::browser_api::Station>> radio_station_by_id(
    radio::browser_api::Directory& directory, std::string id);

// "radio_stations", "radio_categories", "radio_station_by_id".
void register_radio_directory_commands(Table& table);

}  // namespace commands
