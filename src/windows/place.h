// The places of the shown windows, as a layout saves them, and moving windows back to such
// places.
#pragma once

#include <vector>

#include "commands/app.h"
#include "dock/dock.h"
#include "windows/layouts.h"

namespace windows {

// Every open, visible, not minimised window in label order: its outer position and inner
// size, with the unfolded height of a folded window.
std::vector<layouts::Placed> placed(commands::App& app);

// Where a window at (x, y) of size w x h goes: where it is when enough of it lies on some
// screen (its top 20 px, 40 px from each side); otherwise into the nearest screen, starting
// at its left or top edge when it is larger. Without screens it stays.
dock::Rect fit(const layouts::Placed& p, const std::vector<dock::Rect>& screens);

// Moves and sizes each open window named by a record, in record order: unminimised,
// resized when it is resizable, and moved to its fitted place. Failures are ignored.
void place(commands::App& app, const std::vector<layouts::Placed>& list);

}  // namespace windows
