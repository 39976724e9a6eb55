// The song-search site commands: the built-in and the user's sites (setting
// "searchSites"), filling a site's template with a song and opening it in the browser, the
// phone view's music-service addresses, and opening the program's own web pages.
//
// All run as tasks (opening a page waits for the desktop). Errors are the user's texts.
#pragma once

#include <string>
#include <vector>

#include "radio/search.h"
#include "util/result.h"

namespace settings {
class Settings;
}

namespace commands {

class App;
class Table;

// The built-in sites, then the user's in the order they were added. A setting that is not
// an array counts as empty; an element that does not read as a site is left out.
std::vector<radio::search::Site> search_sites(settings::Settings& settings);
// Stores a site under the trimmed name (its first 40 characters), replacing the user's
// sites of that name in any ASCII case. Elements of the setting that do not read as a site
// are kept as they are. Errors: "Give the site a name", check_url's, the settings store's.
util::Result<void> search_site_add(settings::Settings& settings, std::string name, std::string url);
// Removes the user's sites of exactly that name and stores the list (also unchanged).
util::Result<void> search_site_remove(settings::Settings& settings, std::string name);
// Opens the template filled with the song in the browser.
util::Result<void> search_song(App& app, std::string url, std::string song);
// The search address of "apple" or "youtube" for the song; nothing is opened.
util::Result<std::string> music_search(std::string site, std::string song);
// Opens only the program's own pages: "https://" + the site's domain (or "www." + it) + "/".
util::Result<void> open_site(App& app, std::string url);

// "search_sites", "search_site_add", "search_site_remove", "search_song", "music_search",
// "open_site".
void register_search_site_commands(Table& table);

}  // namespace commands
