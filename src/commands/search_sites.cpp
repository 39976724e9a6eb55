/*
 * Manages song-search sites and opens web addresses. The user's sites live in the settings as one
 * JSON array, which adding and removing read whole, filter through keep and write back with store
 * while holding EDITS. Listing puts the built-in sites in front of the stored ones. search_song
 * and music_search both fill a template through radio::search::address, but only search_song opens
 * the result.
 */
#include "commands/search_sites.h"

#include <mutex>

#include "commands/app.h"
#include "commands/table.h"
#include "lib/hosts.h"
#include "platform/launch.h"
#include "settings/settings.h"
#include "util/text.h"

namespace commands {

using radio::search::Site;

namespace {

constexpr const char* KEY = "searchSites";
constexpr size_t MAX_NAME = 40;  // characters

// Add and remove read, change and store the whole list; one at a time.
std::mutex EDITS;

// The stored array as it is (a value that is not an array counts as empty).
nlohmann::json stored(settings::Settings& settings) {
  nlohmann::json value = settings.get(KEY);
  return value.is_array() ? value : nlohmann::json::array();
}

// The first `count` code points of the text.
std::string first_characters(std::string_view text, size_t count) {
  // pos moves by whole code points, so a multi-byte character is not cut: the first two characters
  // of "éab" in UTF-8 take three bytes.
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) util::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

// Keeps the elements for which `drop` of the element's site is false; elements that do not
// read as a site are always kept, unchanged.
template <class Drop>
nlohmann::json keep(const nlohmann::json& list, Drop drop) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& element : list) {
    auto site = radio::search::site_from_json(element);
    if (site && drop(*site)) continue;
    out.push_back(element);
  }
  return out;
}

util::Result<void> store(settings::Settings& settings, nlohmann::json list) {
  // settings.set answers with a text only on failure, and that text becomes the Err.
  if (auto error = settings.set(KEY, std::move(list))) return util::Err{*error};
  return {};
}

}  // namespace

std::vector<Site> search_sites(settings::Settings& settings) {
  auto out = radio::search::builtin();
  for (const auto& element : stored(settings)) {
    if (auto site = radio::search::site_from_json(element)) {
      site->builtin = false;  // only the program's own two are built in
      out.push_back(std::move(*site));
    }
  }
  return out;
}

util::Result<void> search_site_add(settings::Settings& settings, std::string name_text, std::string url) {
  const std::string name = first_characters(util::trim(name_text), MAX_NAME);
  if (name.empty()) return util::Err{"Give the site a name"};
  // Name and address are checked before the lock is taken, so a refused site never touches the
  // stored list.
  auto checked = radio::search::check_url(url);
  if (!checked) return util::Err{checked.error()};
  std::lock_guard hold(EDITS);
  const std::string lower = util::ascii_lower(name);
  // Only the stored list is filtered, so a built-in site of the same name stays. Adding "FOO" to
  // [foo, Bar] gives [Bar, FOO]: the replacement moves to the end.
  auto list = keep(stored(settings), [&](const Site& s) { return util::ascii_lower(s.name) == lower; });
  list.push_back(nlohmann::json(Site{name, checked.value(), false}));
  return store(settings, std::move(list));
}

util::Result<void> search_site_remove(settings::Settings& settings, std::string name) {
  std::lock_guard hold(EDITS);
  // Built-in sites are not read from the stored list, so this cannot remove them.
  return store(settings, keep(stored(settings), [&](const Site& s) { return s.name == name; }));
}

util::Result<void> search_song(App& app, std::string url, std::string song) {
  // The template comes from the caller, so it passes the same check as one being added before the
  // song is filled in.
  auto checked = radio::search::check_url(url);
  if (!checked) return util::Err{checked.error()};
  return platform::open_url(app.launcher(), radio::search::address(checked.value(), song));
}

util::Result<std::string> music_search(std::string site, std::string song) {
  using namespace korv_lib::hosts;
  std::string templ;
  if (site == "youtube") {
    templ = "https://" + std::string(YOUTUBE_MUSIC_HOST) + "/search?q=%song%";
  } else if (site == "apple") {
    templ = "https://" + std::string(APPLE_MUSIC_HOST) + "/search?term=%song%";
  } else {
    return util::Err{"Unknown music site"};
  }
  return radio::search::address(templ, song);
}

util::Result<void> open_site(App& app, std::string url) {
  const std::string domain(korv_lib::hosts::SITE_DOMAIN);
  for (const std::string& host : {domain, "www." + domain}) {
    // The closing slash ends the host name, so a longer host that only begins with the domain does
    // not match. The comparison is case-sensitive, and an address without that slash is refused.
    const std::string prefix = "https://" + host + "/";
    if (url.compare(0, prefix.size(), prefix) == 0) return platform::open_url(app.launcher(), url);
  }
  return util::Err{"Only Vantu Radio's own pages open from here."};
}

void register_search_site_commands(Table& t) {
  t.task("search_sites", search_sites, state<settings::Settings>("settings"));
  t.task("search_site_add", search_site_add, state<settings::Settings>("settings"), arg<std::string>("name"),
         arg<std::string>("url"));
  t.task("search_site_remove", search_site_remove, state<settings::Settings>("settings"), arg<std::string>("name"));
  t.task("search_song", search_song, app(), arg<std::string>("url"), arg<std::string>("song"));
  t.task("music_search", music_search, arg<std::string>("site"), arg<std::string>("song"));
  t.task("open_site", open_site, app(), arg<std::string>("url"));
}

}  // namespace commands
