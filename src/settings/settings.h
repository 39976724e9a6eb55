// The settings store: the program's small persistent preferences, one JSON object of
// named values kept in "settings.json" of the data folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace settings {

// Loaded once at start-up and kept in memory; every `set` rewrites the whole file.
// All members may be called from any thread.
class Settings {
 public:
  // Builds the store from the file at `path`. Never fails: a missing, unreadable or
  // unparsable file (anything but exactly one JSON object) gives an empty store,
  // silently. A readable file that did not parse is kept as "<path>.bad" by the first
  // successful `set`.
  static std::unique_ptr<Settings> load(std::filesystem::path path);

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // A copy of the key's value, or null when the key was never set.
  nlohmann::json get(std::string_view key) const;

  // Stores the value under the key (null included) and rewrites the file through a
  // temporary file. Answers nothing, or the error text: "no settings folder", or
  // "could not save settings: {}". On error the value stays in memory and
  // "settings.json" keeps its old content.
  std::optional<std::string> set(const std::string& key, nlohmann::json value);

  const std::filesystem::path& path() const { return path_; }

  // The file's text for a map: pretty JSON with two spaces, keys in byte order, no final
  // line break; invalid UTF-8 inside texts is replaced by U+FFFD.
  static std::string serialise(const std::map<std::string, nlohmann::json>& values);

 private:
  Settings(std::filesystem::path path, std::map<std::string, nlohmann::json> values, bool bad);

  // Writes the whole map; called with `lock_` held.
  std::optional<std::string> write_file(const std::unique_lock<std::mutex>& held);

  const std::filesystem::path path_;
  mutable std::mutex lock_;
  std::map<std::string, nlohmann::json> values_;  // guarded by lock_
  bool keep_bad_;  // guarded by lock_: the loaded file did not parse and is not yet kept
};

}  // namespace settings
