// Addresses of the services the program talks to but does not run itself. They are
// build configuration, set in one place (the "Service hosts" options of CMakeLists.txt)
// and defaulting to names under the reserved ".invalid" domain, so a build nobody
// configured contacts nobody.
#pragma once

#include <string_view>

#if !defined(VANTU_SITE_DOMAIN) || !defined(VANTU_RELEASE_STORAGE_HOST) || !defined(VANTU_MARKETS_BASE)
#error "VANTU_SITE_DOMAIN, VANTU_RELEASE_STORAGE_HOST and VANTU_MARKETS_BASE are set by the build"
#endif

namespace korv_lib::hosts {

// The program's web site: share and About links, the pages the program may open.
inline constexpr std::string_view SITE_DOMAIN = VANTU_SITE_DOMAIN;

// The cloud storage holding the update feed ("/korv-releases/latest.json") and the
// downloads it names.
inline constexpr std::string_view RELEASE_STORAGE_HOST = VANTU_RELEASE_STORAGE_HOST;

// The market-data service's REST endpoint; the requests' paths follow it.
inline constexpr std::string_view MARKETS_BASE = VANTU_MARKETS_BASE;

}  // namespace korv_lib::hosts
