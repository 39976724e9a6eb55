/*
 * Reads, writes and looks up named window layouts stored as JSON, and computes the arrangement for
 * a first run. `read_list` keeps elements it cannot read as raw JSON beside the parsed ones, and
 * `write_list` puts them back in their places, so loading and saving does not lose them. `find`
 * and `upsert` work on that same list and pass over the raw elements.
 */
#include "windows/layouts.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/text.h"

namespace layouts {

namespace {

constexpr size_t NAME_LIMIT = 40;

std::optional<double> number(const nlohmann::json& j) {
  if (!j.is_number()) return std::nullopt;
  return j.get<double>();
}

// Halves away from zero, and never a negative zero.
double whole(double v) { return std::round(v) + 0.0; }

}  // namespace

void to_json(nlohmann::ordered_json& j, const Placed& p) {
  j = nlohmann::ordered_json{{"label", p.label}, {"x", p.x}, {"y", p.y}, {"w", p.w}, {"h", p.h}};
}

void to_json(nlohmann::ordered_json& j, const Layout& l) {
  nlohmann::ordered_json windows = nlohmann::ordered_json::array();
  for (const Placed& p : l.windows) windows.push_back(p);
  j = nlohmann::ordered_json{{"name", l.name}, {"windows", std::move(windows)}};
}

// Accepts an object with the five keys or an array of exactly five values in the same order. `v`
// only points into `j`, so both forms share the type checks below and nothing is copied until they
// pass.
std::optional<Placed> read_placed(const nlohmann::json& j) {
  static constexpr std::array<const char*, 5> KEYS = {"label", "x", "y", "w", "h"};
  std::array<const nlohmann::json*, 5> v{};
  if (j.is_object()) {
    for (size_t i = 0; i < KEYS.size(); ++i) {
      auto it = j.find(KEYS[i]);
      if (it == j.end()) return std::nullopt;
      v[i] = &*it;
    }
  } else if (j.is_array() && j.size() == KEYS.size()) {
    for (size_t i = 0; i < KEYS.size(); ++i) v[i] = &j[i];
  } else {
    return std::nullopt;
  }
  if (!v[0]->is_string()) return std::nullopt;
  auto x = number(*v[1]), y = number(*v[2]), w = number(*v[3]), h = number(*v[4]);
  if (!x || !y || !w || !h) return std::nullopt;
  return Placed{v[0]->get<std::string>(), *x, *y, *w, *h};
}

// One unreadable window rejects the whole layout, which `read_list` then keeps in raw form.
std::optional<Layout> read_layout(const nlohmann::json& j) {
  const nlohmann::json* name = nullptr;
  const nlohmann::json* windows = nullptr;
  if (j.is_object()) {
    auto n = j.find("name"), w = j.find("windows");
    if (n == j.end() || w == j.end()) return std::nullopt;
    name = &*n;
    windows = &*w;
  } else if (j.is_array() && j.size() == 2) {
    name = &j[0];
    windows = &j[1];
  } else {
    return std::nullopt;
  }
  if (!name->is_string() || !windows->is_array()) return std::nullopt;
  Layout out{name->get<std::string>(), {}};
  for (const auto& element : *windows) {
    auto p = read_placed(element);
    if (!p) return std::nullopt;
    out.windows.push_back(std::move(*p));
  }
  return out;
}

std::optional<std::string> clean_name(std::string_view text) {
  // Split at white space, join with single spaces, then keep the first 40 code points.
  std::string out;
  size_t kept = 0;
  bool gap = false;
  size_t pos = 0;
  while (pos < text.size() && kept < NAME_LIMIT) {
    char32_t c = util::next_code_point(text, pos);
    if (util::is_white_space(c)) {
      // White space is only remembered here and written once another character follows, so "  My
      // desk " becomes "My desk". At the start nothing is remembered, because `out` is still
      // empty.
      gap = !out.empty();
      continue;
    }
    if (gap) {
      out.push_back(' ');
      gap = false;
      // The joining space counts towards the limit like any other code point.
      if (++kept == NAME_LIMIT) break;
    }
    util::append_utf8(out, c);
    ++kept;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Only ASCII letters are folded: "Desk" equals "DESK", but "É" and "é" differ.
bool same_name(std::string_view a, std::string_view b) { return util::ascii_lower(a) == util::ascii_lower(b); }

std::vector<Stored> read_list(const nlohmann::json& value) {
  std::vector<Stored> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    Stored s;
    s.layout = read_layout(element);
    if (!s.layout) s.raw = element;
    out.push_back(std::move(s));
  }
  return out;
}

nlohmann::ordered_json write_list(const std::vector<Stored>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Stored& s : list) {
    if (s.layout)
      out.push_back(*s.layout);
    else
      out.push_back(nlohmann::ordered_json::parse(s.raw.dump()));
  }
  return out;
}

// The pointer leads into `list`, so it must not be used after the list grows or is destroyed.
const Layout* find(const std::vector<Stored>& list, std::string_view name) {
  for (const Stored& s : list)
    if (s.layout && same_name(s.layout->name, name)) return &*s.layout;
  return nullptr;
}

// A match keeps its position in the list but takes the new layout's spelling of the name.
void upsert(std::vector<Stored>& list, Layout layout) {
  for (Stored& s : list) {
    if (s.layout && same_name(s.layout->name, layout.name)) {
      s.layout = std::move(layout);
      return;
    }
  }
  list.push_back(Stored{std::move(layout), nullptr});
}

// The rows are 232 high, then `g`, then `g` again for the library when it fits. From 1078 (232 +
// 423 + 423) `g` is fixed at 423; from 872 the remainder is halved, so 872 gives 320 and 1000
// gives 384. Below that the library is dropped and `g` takes what is left between 320 and 423: 600
// gives 368.
std::vector<Placed> first_run(const dock::Rect& s) {
  const double f = s.h - 40;
  double g = 0;
  bool library = true;
  if (f >= 1078) {
    g = 423;
  } else if (f >= 872) {
    g = std::floor((f - 232) / 2);
  } else {
    g = std::clamp(f - 232, 320.0, 423.0);
    library = false;
  }
  const double block = library ? 232 + g + g : 232 + g;
  // 1170 is the width of the two columns, 550 + 620. A screen 1920 wide at x 0 gives 375; one 1024
  // wide would give -73, so `max` holds the left edge at the screen's own. The top edge is treated
  // the same way.
  const double x0 = whole(std::max(s.x + (s.w - 1170) / 2, s.x));
  const double y0 = whole(std::max(s.y + (s.h - block) / 2, s.y));
  std::vector<Placed> out = {
      {"main", x0, y0, 550, 232},
      {"playlist", x0 + 550, y0, 620, 232},
      {"visualizer", x0, y0 + 232, 550, g},
      {"radio", x0 + 550, y0 + 232, 620, g},
  };
  if (library) out.push_back({"library", x0, y0 + 232 + g, 880, g});
  return out;
}

}  // namespace layouts
