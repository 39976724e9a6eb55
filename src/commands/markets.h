// The commands of the market data.
#pragma once

#include <optional>
#include <string>

#include "markets/markets.h"
#include "util/result.h"

namespace settings {
class Settings;
}

namespace commands {

class Table;

// "markets_today": the data for the stored key ("twelveDataKey"), or the problem's text.
util::Result<markets::Today> markets_today(markets::Markets& markets, settings::Settings& settings);

// "markets_key": null or blank removes the key; a key of more than 100 bytes or with
// anything but ASCII letters and digits is refused unasked; otherwise the service is asked
// with it, and it is stored unless the service refused it.
util::Result<void> markets_key(markets::Markets& markets, settings::Settings& settings, std::optional<std::string> key);

// Both on the pool (they wait on the service).
void register_market_commands(Table& table);

}  // namespace commands
