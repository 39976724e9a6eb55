// Addresses of the services the program talks to but does not run itself. They are
// build configuration, set in one place (the "Service hosts" options of CMakeLists.txt)
// and defaulting to names under the reserved ".invalid" domain, so a build nobody
// configured contacts nobody.
#pragma once

#include <string_view>

#ifndef VANTU_SITE_DOMAIN
#error "VANTU_SITE_DOMAIN is set by the build"
#endif

namespace korv_lib::hosts {

// The program's web site: share and About links, the pages the program may open.
inline constexpr std::string_view SITE_DOMAIN = VANTU_SITE_DOMAIN;

}  // namespace korv_lib::hosts
