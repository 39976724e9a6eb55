// The program's command table: every subsystem's commands.
#pragma once

#include "commands/table.h"

namespace korv_lib {

// Built once; lives as long as the process. A subsystem adds its commands by calling its
// register function from command_table.cpp.
const commands::Table& command_table();

}  // namespace korv_lib
