// Addresses of the services the program talks to but does not run itself. They are
// build configuration, set in one place (the "Service hosts" options of CMakeLists.txt).
// The project's own services default to names under the reserved ".invalid" domain, so a
// build nobody configured contacts nobody; public services default to their real hosts.
#pragma once

#include <string_view>

#if !defined(VANTU_SITE_DOMAIN) || !defined(VANTU_RELEASE_STORAGE_HOST) || !defined(VANTU_MARKETS_BASE)
#error "VANTU_SITE_DOMAIN, VANTU_RELEASE_STORAGE_HOST and VANTU_MARKETS_BASE are set by the build"
#endif
#if !defined(VANTU_VIS_CATALOG)
#error "VANTU_VIS_CATALOG is set by the build"
#endif
#if !defined(VANTU_APPLE_MUSIC_HOST) || !defined(VANTU_YOUTUBE_MUSIC_HOST)
#error "VANTU_APPLE_MUSIC_HOST and VANTU_YOUTUBE_MUSIC_HOST are set by the build"
#endif

namespace korv_lib::hosts {

// The program's web site: share and About links, the pages the program may open.
inline constexpr std::string_view SITE_DOMAIN = VANTU_SITE_DOMAIN;

// The cloud storage holding the update feed ("/korv-releases/latest.json") and the
// downloads it names.
inline constexpr std::string_view RELEASE_STORAGE_HOST = VANTU_RELEASE_STORAGE_HOST;

// The market-data service's REST endpoint; the requests' paths follow it.
inline constexpr std::string_view MARKETS_BASE = VANTU_MARKETS_BASE;

// The visualizer catalog's "catalog.json" (an https address). The catalog's packages are
// downloaded from the addresses it gives.
inline constexpr std::string_view VIS_CATALOG = VANTU_VIS_CATALOG;

// The public web hosts of the two built-in song-search sites (also the phone view's music
// search).
inline constexpr std::string_view APPLE_MUSIC_HOST = VANTU_APPLE_MUSIC_HOST;
inline constexpr std::string_view YOUTUBE_MUSIC_HOST = VANTU_YOUTUBE_MUSIC_HOST;

}  // namespace korv_lib::hosts
