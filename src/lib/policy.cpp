/*
 * Builds the addresses of the program's own pages and judges other addresses by scheme and host.
 * Both checks go through split, and an address that it cannot parse is refused by both.
 */
#include "lib/policy.h"

#include <glib.h>

namespace korv_lib {

std::string app_page(std::string_view page) { return std::string(APP_ORIGIN) + "/" + std::string(page); }

namespace {

bool split(std::string_view uri, std::string& scheme, std::string& host) {
  // The C string handed to the parser ends at the first NUL, so without this only the part before
  // it would be judged.
  if (uri.find('\0') != std::string_view::npos) return false;
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  return true;
}

}  // namespace

bool is_app_page(std::string_view uri) {
  std::string scheme, host;
  return split(uri, scheme, host) && scheme == APP_SCHEME && host == "localhost";
}

bool allow_navigation(std::string_view uri) {
  std::string scheme, host;
  if (!split(uri, scheme, host)) return false;
  if (scheme == APP_SCHEME) return host == "localhost";
  return scheme == "art" || scheme == "favicon" || scheme == "skin" || scheme == "vis";
}

}  // namespace korv_lib
