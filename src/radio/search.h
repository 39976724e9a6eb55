// Song-search sites: a name and an address template with placeholders for the song, filled
// in to look a song heard on the radio up on a music site. Two sites are built in; the
// user's own are kept in the setting "searchSites".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace radio::search {

struct Site {
  std::string name;
  std::string url;  // the address template
  bool builtin = false;
  bool operator==(const Site&) const = default;
};
// Keys name, url, builtin, in this order.
void to_json(nlohmann::ordered_json& j, const Site& s);
void to_json(nlohmann::json& j, const Site& s);
// `name` and `url` texts are needed; `builtin` may be absent (false); other keys are
// ignored. None for anything else.
std::optional<Site> site_from_json(const nlohmann::json& value);

// The two built-in sites, over the music services' hosts of the build.
std::vector<Site> builtin();

// Percent-encoding of the UTF-8 bytes: ASCII letters, digits and "-._~" stay, every other
// byte becomes "%" and two upper-case hexadecimal digits.
std::string encode(std::string_view text);

// The template filled with the song: "%song%", "%artist%" (before the first " - ") and
// "%title%" (after it, or the whole song), in any ASCII case, are replaced by the encoded
// parts; a template with none of them gets the encoded song appended. Any other "%" stays.
std::string address(std::string_view templ, std::string_view song);

// The trimmed address when it is an http or https address with a host, no white space and
// at most 500 bytes; otherwise the one error text that asks for https://.
util::Result<std::string> check_url(std::string_view text);

}  // namespace radio::search
