#include "commands/adding.h"

#include "commands/gather.h"
#include "commands/table.h"

namespace commands {

using playlist::model::Row;
using playlist::model::Song;

namespace {

// Rows as the front end reads them (field order kept in the ordered form).
nlohmann::json rows_json(const std::vector<Row>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : rows) out.push_back(row);
  return nlohmann::json(out);
}

}  // namespace

util::Result<nlohmann::json> list_songs(App& app, ListRef list) {
  auto songs = load_list(app, list);
  if (!songs) return util::Err{songs.error()};
  std::vector<Row> rows;
  rows.reserve(songs->size());
  for (size_t i = 0; i < songs->size(); ++i) rows.emplace_back(i, (*songs)[i]);
  return rows_json(rows);
}

void register_adding_commands(Table& t) {
  t.task("list_songs", list_songs, app(), arg<ListRef>("list"));
}

}  // namespace commands
