/*
 * Builds search addresses for a song from site templates, checks addresses that are entered and
 * converts sites to and from JSON. `address` splits the song text into artist and title, encodes
 * the parts and puts them in place of the placeholders. The functions share no state.
 */
#include "radio/search.h"

#include "lib/hosts.h"
#include "url/url.h"
#include "util/text.h"

namespace radio::search {

namespace {

// A reserved name, so the example in the message leads nowhere.
constexpr std::string_view EXAMPLE = "https://example.com/search?q=%song%";
constexpr size_t MAX_BYTES = 500;

// One body serves both JSON types: `ordered_json` keeps the keys in this order, while plain `json`
// sorts them.
template <class J>
void write_site(J& j, const Site& s) {
  j = J::object();
  j["name"] = s.name;
  j["url"] = s.url;
  j["builtin"] = s.builtin;
}

// Whether `text` holds `lower` (ASCII lower case) at `pos`, ignoring ASCII case.
bool at_ignoring_case(std::string_view text, size_t pos, std::string_view lower) {
  // `pos` must not be past the end of `text`, or the unsigned subtraction would wrap.
  if (text.size() - pos < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Site& s) { write_site(j, s); }
void to_json(nlohmann::json& j, const Site& s) { write_site(j, s); }

std::optional<Site> site_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  auto url = value.find("url");
  if (name == value.end() || !name->is_string() || url == value.end() || !url->is_string()) return std::nullopt;
  Site site{name->get<std::string>(), url->get<std::string>(), false};
  if (auto builtin = value.find("builtin"); builtin != value.end()) {
    // A `builtin` of another type rejects the whole site instead of counting as false.
    if (!builtin->is_boolean()) return std::nullopt;
    site.builtin = builtin->get<bool>();
  }
  return site;
}

std::vector<Site> builtin() {
  using namespace korv_lib::hosts;
  return {
      {"Apple Music", "https://" + std::string(APPLE_MUSIC_HOST) + "/us/search?term=%song%", true},
      {"YouTube Music", "https://" + std::string(YOUTUBE_MUSIC_HOST) + "/search?q=%song%", true},
  };
}

std::string encode(std::string_view text) { return url::encode_component(text); }

std::string address(std::string_view templ, std::string_view song_text) {
  const std::string_view song = util::trim(song_text);
  std::string_view artist;
  std::string_view title = song;
  // Only the first separator splits: "A - B - Live" gives artist "A" and title "B - Live". Without
  // one the artist stays empty, so "%artist%" is replaced by nothing.
  if (size_t dash = song.find(" - "); dash != std::string_view::npos) {
    artist = util::trim(song.substr(0, dash));
    title = util::trim(song.substr(dash + 3));
  }
  // In the same order as `NAMES`, since one index picks both the placeholder and its replacement.
  const std::string parts[3] = {encode(song), encode(artist), encode(title)};
  static constexpr std::string_view NAMES[3] = {"%song%", "%artist%", "%title%"};

  // The lowered copy only answers whether a placeholder occurs; the output is built from `templ`,
  // so its letter case survives.
  const std::string lower = util::ascii_lower(templ);
  bool any = false;
  for (auto name : NAMES) any = any || lower.find(name) != std::string::npos;
  if (!any) return std::string(templ) + parts[0];

  std::string out;
  size_t i = 0;
  // A single pass over the template, so inserted text is never searched for placeholders. In
  // "a%20b?q=%Song%" the "%" of "%20" matches no name and is copied, and "%Song%" is replaced.
  while (i < templ.size()) {
    if (templ[i] != '%') {
      out += templ[i++];
      continue;
    }
    bool replaced = false;
    for (size_t k = 0; k < 3 && !replaced; ++k) {
      if (at_ignoring_case(templ, i, NAMES[k])) {
        out += parts[k];
        i += NAMES[k].size();
        replaced = true;
      }
    }
    if (!replaced) out += templ[i++];
  }
  return out;
}

util::Result<std::string> check_url(std::string_view text) {
  const util::Err refused{"The address must start with https:// (for example " + std::string(EXAMPLE) + ")"};
  const std::string_view trimmed = util::trim(text);
  std::string_view rest;
  // The scheme is matched in lower case only. `substr` shortens itself for brief texts, so an
  // empty input simply ends in the refusal.
  if (trimmed.substr(0, 8) == "https://") {
    rest = trimmed.substr(8);
  } else if (trimmed.substr(0, 7) == "http://") {
    rest = trimmed.substr(7);
  } else {
    return refused;
  }
  if (rest.empty() || rest.front() == '/') return refused;
  // Goes by code points, not bytes, so white space outside ASCII is found as well.
  for (size_t pos = 0; pos < rest.size();) {
    if (util::is_white_space(util::next_code_point(rest, pos))) return refused;
  }
  // The limit counts the bytes of the trimmed address, scheme included.
  if (trimmed.size() > MAX_BYTES) return refused;
  return std::string(trimmed);
}

}  // namespace radio::search
