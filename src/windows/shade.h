// Folding a secondary window to its title strip and back; the windows docked under it move
// with its bottom edge so the column stays closed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app.h"
#include "util/result.h"

namespace windows {

// A folded window's state before folding.
struct Shade {
  double height = 0;  // unfolded inner height, logical pixels
  bool resizable = false;
  uint64_t window = 0;  // the folded window's handle id; its destruction drops the entry
};

// Managed state: the folded windows by label.
struct Shades {
  std::mutex mutex;
  std::map<std::string, Shade, std::less<>> folded;  // guarded by mutex

  // The unfolded height of the window with that label, when it is folded.
  std::optional<double> height(std::string_view label);
};

// Folds the visible window with that label to `bar` (at least 8 px, at most its height)
// or unfolds it; answers whether it is folded afterwards. Errors: "the player doesn't
// fold", "that window isn't open", or the window system's text.
util::Result<bool> shade(commands::App& app, std::string_view label, double bar);
bool is_shaded(commands::App& app, std::string_view label);

}  // namespace windows
