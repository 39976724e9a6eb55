// Which pages may call commands and where pages may navigate.
#pragma once

#include <string>
#include <string_view>

namespace korv_lib {

// The scheme that serves the program's own pages, and their origin.
inline constexpr const char* APP_SCHEME = "vantu";
inline constexpr const char* APP_ORIGIN = "vantu://localhost";

// The address of a page of the front end ("index.html", "index.html#eq").
std::string app_page(std::string_view page);

// Whether the address is one of the program's own pages (scheme and host exactly ours).
bool is_app_page(std::string_view uri);

// Whether a frame may navigate to the address: only the program's own pages and the
// private resource schemes ("art", "favicon", "skin", "vis"). Everything else (web pages,
// files, data and javascript addresses) is refused.
bool allow_navigation(std::string_view uri);

}  // namespace korv_lib
