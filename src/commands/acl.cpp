/*
 * Decides whether a window, known by its label, may run a plugin operation. The table in `modules`
 * is flattened once by `grant_set` into full command names, and `allowed` checks the label and
 * then the name against them. Labels and operations are independent: a listed label gets the whole
 * table, and whatever is not listed is refused.
 */
#include "commands/acl.h"

#include <algorithm>
#include <array>
#include <set>

namespace commands::acl {

namespace {

// One plugin and its operations, written without the prefix that `grant_set` adds. The pointers
// refer to string literals, so they stay valid for the whole program.
struct Module {
  const char* name;
  std::vector<const char*> operations;
};

// The one permission set of the program: these operations, for exactly these labels.
const std::array<std::string_view, 6> LABELS = {"eq", "library", "main", "playlist", "radio", "visualizer"};

// An operation added here is granted to all six labels at once. The same word under two modules
// makes two separate grants: "close" stands under both resources and window.
const std::vector<Module>& modules() {
  static const std::vector<Module> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
        "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
        "is_checked", "set_checked", "set_icon"}},
      {"path",
       {"resolve_directory", "resolve_external_bin", "resolve", "normalize", "join", "dirname", "extname",
        "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_templated", "set_native_icon", "set_show_menu_on_left_click",
        "set_show_menu_on_right_click", "show_menu", "set_icon_as_template", "set_icon_with_as_template"}},
      {"webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
        "close", "minimize", "unminimize", "start_dragging", "toggle_maximize", "set_always_on_top",
        "set_fullscreen"}},
      {"dialog", {"message", "open", "save"}},
  };
  return table;
}

// Joins module and operation, so "window" and "close" become "plugin:window|close". Built on first
// use and constant afterwards. `std::less<>` lets `allowed` look up a string_view without making a
// string.
const std::set<std::string, std::less<>>& grant_set() {
  static const std::set<std::string, std::less<>> set = [] {
    std::set<std::string, std::less<>> s;
    for (const auto& m : modules())
      for (const char* op : m.operations) s.insert(std::string("plugin:") + m.name + "|" + op);
    return s;
  }();
  return set;
}

}  // namespace

// Both matches are exact and case-sensitive. For the label "eq", "plugin:event|emit" is allowed
// but the bare "emit" is not; an empty or unknown label is refused whatever the operation.
bool allowed(std::string_view label, std::string_view operation) {
  if (std::find(LABELS.begin(), LABELS.end(), label) == LABELS.end()) return false;
  return grant_set().count(operation) > 0;
}

// Makes the text without checking anything, so the decision has to come from `allowed`. The name
// goes in as given, prefix included.
std::string refusal(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

// A copy in the set's sorted order, beginning with "plugin:app|bundle_type", not in the order of
// the table. It is made once, and the reference stays valid until the program ends.
const std::vector<std::string>& granted() {
  static const std::vector<std::string> all(grant_set().begin(), grant_set().end());
  return all;
}

}  // namespace commands::acl
