// The program's command table: every subsystem's commands.
#pragma once

#include "commands/table.h"

namespace lib {

// Built once; lives as long as the process. A subsystem adds its commands by calling its
// register function from command_table.cpp.
const commands::Table& command_table();

}  // namespace lib
