#include "commands/play_station.h"

#include "commands/table.h"
#include "url/url.h"
#include "util/text.h"

namespace commands {

using radio::browser_api::Station;

CurrentStation CURRENT_STATION;

std::string primary_address(const Station& station) {
  return station.url_resolved.empty() ? station.url : station.url_resolved;
}

std::vector<std::string> backup_addresses(std::string_view name, std::string_view countrycode,
                                          const std::vector<Station>& found) {
  constexpr size_t MAX = 8;
  const std::string wanted = util::ascii_lower(util::trim(name));
  const std::string country = util::ascii_lower(countrycode);
  std::vector<std::string> out;
  for (const auto& s : found) {
    if (util::ascii_lower(util::trim(s.name)) != wanted) continue;
    if (!country.empty() && util::ascii_lower(s.countrycode) != country) continue;
    for (const std::string* address : {&(s.url_resolved.empty() ? s.url : s.url_resolved), &s.url}) {
      if (address->empty()) continue;
      out.push_back(*address);
      if (out.size() == MAX) return out;
    }
  }
  return out;
}

util::Result<Station> radio_manual(std::string url, std::string name) {
  std::optional<url::Url> parsed;
  try {
    parsed = url::Url::parse(util::trim(url));
  } catch (const url::ParseError&) {
    return util::Err{"That doesn't look like a web address"};
  }
  if (parsed->scheme() != "http" && parsed->scheme() != "https")
    return util::Err{"Station addresses start with http:// or https://"};
  return Station::manual(parsed->href(), name);
}

void register_play_station_commands(Table& t) {
  t.main("radio_manual", radio_manual, arg<std::string>("url"), arg<std::string>("name"));
}

}  // namespace commands
