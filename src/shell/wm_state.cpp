// The window manager's view of a window, read from the X server. Kept apart from the other
// shell files since the X11 headers define names (Window, Status) that clash with ours.
#include <gdk/gdkx.h>

#include "shell/internal.h"

namespace shell {

std::optional<WmState> wm_state(GdkWindow* gdk) {
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk), atom, 0, 2, False, atom, &type,
                                  &format, &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  std::optional<WmState> state;
  if (status == Success && data && type == atom && format == 32 && count >= 1) {
    // Format 32 items arrive as longs.
    long value = reinterpret_cast<long*>(data)[0];
    if (value == 0 || value == 1 || value == 3) state = WmState(value);
  }
  if (data) XFree(data);
  return state;
}

}  // namespace shell
