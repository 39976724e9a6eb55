// The skin state: the built-in classic skin, the skins the user installed (".wsz" files in
// the data folder's "skins"), the skin in use with its parts, the look, and a version that
// changes with every switch so the windows reload their bitmaps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "skins/archive.h"
#include "util/result.h"

namespace skins {

// Skin files larger than this are refused before they are read.
inline constexpr uint64_t FILE_LIMIT = 20'971'520;

// What the windows are told: keys in this order.
struct State {
  bool original = false;                 // "look": "original" or "classic"
  std::optional<std::string> current;    // none: the built-in skin
  std::vector<std::string> installed;
  uint64_t version = 0;
  Colors colors;
  std::vector<std::string> vis;
};
void to_json(nlohmann::ordered_json& j, const State& s);
void to_json(nlohmann::ordered_json& j, const Colors& c);

class Skins {
 public:
  // Reads the built-in folder's top-level files that name a part (a missing or unreadable
  // folder gives no built-in parts). The built-in skin is current, version 0, classic look.
  Skins(std::filesystem::path builtin_folder, std::filesystem::path user_folder);

  Skins(const Skins&) = delete;
  Skins& operator=(const Skins&) = delete;

  // Copies a skin file into the user folder under its cleaned stem and answers that name.
  // Does not make it current.
  util::Result<std::string> install(const std::string& path);
  // Makes an installed skin (none: the built-in one) current and the look classic.
  util::Result<void> use_skin(const std::optional<std::string>& name);
  // The original look; the current skin is kept for a return to the classic look.
  void use_original();
  // Deletes an installed skin; when it is current, the built-in skin becomes current and
  // the look stays as it is.
  util::Result<void> remove(const std::string& name);

  // Names of the installed skins, sorted by their lower-cased form (stable).
  std::vector<std::string> installed() const;
  State state() const;
  // The bytes of a requested part ("/MAIN.BMP", "pledit.txt"): the current skin's, else
  // the built-in skin's; none when neither has it.
  std::optional<std::string> file(std::string_view request) const;

  uint64_t version() const;
  std::optional<std::string> current() const;
  const std::filesystem::path& user_folder() const { return user_; }
  const SkinParts& builtin() const { return builtin_; }

  // Held by the commands that change the state, so that the state, the settings they write
  // and the events they send follow one order.
  std::mutex& command_lock() { return commands_; }

 private:
  // The installed file for a name: "<name>.wsz", else "<name>" plus ".wsz" in another
  // letter case. None for a name that is no plain file name.
  std::optional<std::filesystem::path> skin_file(const std::string& name) const;
  void make_current(std::optional<std::string> name, SkinParts parts, bool classic);
  std::string part_text(const std::string& name) const;

  const std::filesystem::path user_;
  SkinParts builtin_;  // never changed after construction

  mutable std::mutex state_lock_;  // taken before flag_lock_, never after
  std::optional<std::string> current_;
  SkinParts parts_;
  uint64_t version_ = 0;

  mutable std::mutex flag_lock_;
  bool original_ = false;

  std::mutex commands_;
};

// A skin's name from the stem of the file it was installed from: "/", ":", "\" and NUL
// removed, trimmed, cut to 60 characters; "Skin" when that leaves nothing, ".", or "..".
std::string name_from_stem(std::string_view stem);

}  // namespace skins
