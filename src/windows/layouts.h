// Layouts as records: a named list of window places, their JSON forms, layout names and
// the block of windows laid out on the first start. Pure functions; the commands that
// keep layouts in the settings store are in commands/layouts.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dock/dock.h"

namespace layouts {

// One window of a layout: its label, outer position and inner size in logical pixels (for
// a folded window, its unfolded height).
struct Placed {
  std::string label;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  friend bool operator==(const Placed&, const Placed&) = default;
};

struct Layout {
  std::string name;
  std::vector<Placed> windows;
  friend bool operator==(const Layout&, const Layout&) = default;
};

// Written with the keys in the order label, x, y, w, h and name, windows.
void to_json(nlohmann::ordered_json& j, const Placed& p);
void to_json(nlohmann::ordered_json& j, const Layout& l);

// Reads an object holding every key (others ignored) or an array of the values in key
// order; none when a key is missing or a value has the wrong type.
std::optional<Placed> read_placed(const nlohmann::json& j);
std::optional<Layout> read_layout(const nlohmann::json& j);

// Runs of Unicode white space become single spaces, the ends are trimmed, and the first 40
// code points are kept; none when nothing is left.
std::optional<std::string> clean_name(std::string_view text);

// Names compare ignoring the case of A to Z only.
bool same_name(std::string_view a, std::string_view b);

// One element of the stored list: a readable layout, or an element that does not read as
// one, kept as it was so that rewriting the list loses nothing.
struct Stored {
  std::optional<Layout> layout;
  nlohmann::json raw;  // the element as stored, for one that does not read
};

// Every element of a "layouts" value; empty for anything but an array.
std::vector<Stored> read_list(const nlohmann::json& value);
// The list as stored: readable layouts in their own form, the others as they came.
nlohmann::ordered_json write_list(const std::vector<Stored>& list);
// The first readable layout with an equal name, or null.
const Layout* find(const std::vector<Stored>& list, std::string_view name);
// Replaces the first layout with an equal name in place (new spelling and windows), or
// appends the layout.
void upsert(std::vector<Stored>& list, Layout layout);

// The first-run block for the screen: player and playlist on top, visualizer and radio
// under them, and the library as a third row when the screen is tall enough; centred,
// never starting left of or above the screen.
std::vector<Placed> first_run(const dock::Rect& screen);

}  // namespace layouts
