/*
 * Checks and normalises what the program wants shown or opened, then passes it to a Launcher.
 * reveal turns a path into a file URI and tries show_items first, with open_uri on the parent
 * folder as its second choice; open_url lets an address through to open_uri only after parsing it.
 * SystemLauncher carries out both calls with GIO.
 */
#include "platform/launch.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "util/fs.h"

namespace platform {

namespace {

// Takes ownership of the error and frees it, so the caller must not use it again.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Gives an empty string when GLib cannot convert the path, as with a relative one; reveal
// therefore makes its path absolute first.
std::string file_uri(const std::string& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return {};
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

class SystemLauncher final : public Launcher {
 public:
  util::Result<void> show_items(const std::string& uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return util::Err{take_error(error)};
    const char* uris[] = {uri.c_str(), nullptr};
    // The call takes over the floating argument variant, so only the reply needs freeing. Any
    // reply within 10 seconds counts as success; its content is not read.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return util::Err{take_error(error)};
    g_variant_unref(reply);
    return {};
  }

  util::Result<void> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return util::Err{take_error(error)};
    return {};
  }
};

}  // namespace

Launcher& system_launcher() {
  static SystemLauncher* launcher = new SystemLauncher();  // never destroyed: used by workers
  return *launcher;
}

util::Result<void> reveal(Launcher& launcher, std::string_view path_text) {
  const std::string path(path_text);
  struct stat st;
  if (util::has_nul(path_text) || path.empty() || ::stat(path.c_str(), &st) != 0)
    return util::Err{"that file is not there any more"};
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  full = full.lexically_normal();
  std::string text = full.string();
  // Without this, parent_path of "/a/c/" would be "/a/c", the item itself, instead of "/a". The
  // size test keeps the root "/" whole.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  if (launcher.show_items(file_uri(text))) return {};
  // No file manager answered: open the folder that holds the item instead.
  std::string folder = std::filesystem::path(text).parent_path().string();
  if (folder.empty()) folder = "/";
  return launcher.open_uri(file_uri(folder));
}

util::Result<void> open_url(Launcher& launcher, std::string_view address_text) {
  const std::string address(address_text);
  if (util::has_nul(address_text)) return util::Err{"Only web addresses can be opened."};
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  bool web = false;
  if (uri) {
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    // The scheme is compared without regard to case, and a missing or empty host is refused. Both
    // strings belong to uri, so the verdict must be reached before the unref.
    web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
          host && *host;
    g_uri_unref(uri);
  }
  if (!web) return util::Err{"Only web addresses can be opened."};
  return launcher.open_uri(address);
}

}  // namespace platform
