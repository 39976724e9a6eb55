#include "util/json_strict.h"

#include <vector>

#include "util/json.h"

namespace util::json_strict {

using nlohmann::json;

nlohmann::json parse(std::string_view text, const FieldOf& field_of) {
  // Fields seen in the object open at each depth; at most one object is open per depth.
  std::vector<std::vector<std::string>> seen;
  auto cb = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
    if (event == json::parse_event_t::object_start) {
      if (seen.size() <= static_cast<size_t>(depth)) seen.resize(depth + 1);
      seen[depth].clear();
    } else if (event == json::parse_event_t::key) {
      // A key's depth counts the object it belongs to.
      const int object_depth = depth - 1;
      std::string_view field = field_of(object_depth, parsed.get_ref<const std::string&>());
      if (!field.empty()) {
        auto& fields = seen[object_depth];
        for (const auto& f : fields)
          if (f == field) throw Error("duplicate field `" + std::string(field) + "`");
        fields.emplace_back(field);
      }
    }
    return true;
  };
  try {
    return util::json::parse(text, cb);
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace util::json_strict
