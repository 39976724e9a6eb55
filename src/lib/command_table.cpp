/*
 * Fills one table with the commands of the subsystems and hands out that same table on each call.
 * The first call to command_table passes an empty table through the register functions in turn;
 * later calls return the reference at once. A subsystem needs both its include and its register
 * call here, or its commands are absent from the table.
 */
#include "lib/command_table.h"

#include "commands/adding.h"
#include "commands/eq_presets.h"
#include "commands/layouts.h"
#include "commands/library.h"
#include "commands/markets.h"
#include "commands/pcm.h"
#include "commands/play_station.h"
#include "commands/playback.h"
#include "commands/queue.h"
#include "commands/radio_directory.h"
#include "commands/radio_history.h"
#include "commands/saved_lists.h"
#include "commands/search_sites.h"
#include "commands/shell.h"
#include "commands/timers.h"
#include "commands/updates.h"
#include "commands/skins.h"
#include "commands/windows.h"
#include "commands/visualizers.h"

namespace korv_lib {

const commands::Table& command_table() {
  // The function-local static runs the lambda once, even when several threads make the first call
  // together: the others wait until the table is full.
  static const commands::Table* table = [] {
    // Not deleted, so no destructor runs at exit and references stay valid until the end.
    auto* t = new commands::Table();
    commands::register_shell_commands(*t);
    commands::register_saved_list_commands(*t);
    commands::register_eq_preset_commands(*t);
    commands::register_pcm_commands(*t);
    commands::register_playback_commands(*t);
    commands::register_adding_commands(*t);
    commands::register_queue_commands(*t);
    commands::register_radio_directory_commands(*t);
    commands::register_play_station_commands(*t);
    commands::register_library_commands(*t);
    commands::register_timer_commands(*t);
    commands::register_radio_history_commands(*t);
    commands::register_search_site_commands(*t);
    commands::register_update_commands(*t);
    commands::register_skin_commands(*t);
    commands::register_market_commands(*t);
    commands::register_window_commands(*t);
    commands::register_layout_commands(*t);
    commands::register_visualizer_commands(*t);
    return t;
  }();
  return *table;
}

}  // namespace korv_lib
