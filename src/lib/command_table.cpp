#include "lib/command_table.h"

#include "commands/shell.h"

namespace lib {

const commands::Table& command_table() {
  static const commands::Table* table = [] {
    auto* t = new commands::Table();
    commands::register_shell_commands(*t);
    return t;
  }();
  return *table;
}

}  // namespace lib
