// Files dragged in from other programs reach the window's page as paths.
//
// WebKit hands a page only the names of dropped files, so the shell takes the GTK drag of
// text/uri-list itself whenever it comes from another program, and sends the page the
// window event "drop" with {type: "enter" | "over" | "leave" | "drop", position: {x, y},
// paths}. WebKit never sees those drags (so it never navigates to a dropped file); drags
// that start inside the program's own pages stay WebKit's.
#include <gdk/gdk.h>

#include "lib/drops.h"
#include "shell/internal.h"

namespace shell {

struct DropState {
  bool active = false;    // a file drag from outside is over the view
  bool dropping = false;  // dropped; its data has been asked for
  guint leave_source = 0;
  int x = 0, y = 0;
};

namespace {

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag from another program that carries a URI list.
bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
  return false;
}

json position(int x, int y) { return json{{"x", x}, {"y", y}}; }

// Called from GTK signals: nothing may unwind through them.
void send(WebWindow& w, const char* type, json extra = json::object()) noexcept {
  try {
    extra["type"] = type;
    w.send_window_event("drop", extra);
  } catch (...) {
  }
}

void cancel_leave(DropState& st) {
  if (st.leave_source) g_source_remove(st.leave_source);
  st.leave_source = 0;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& w = *static_cast<WebWindow*>(data);
  DropState& st = *w.drop;
  if (!st.active && !is_file_drag(context)) return FALSE;  // WebKit's own
  cancel_leave(st);
  if (!st.active) {
    st.active = true;
    send(w, "enter", {{"position", position(x, y)}});
  }
  st.x = x;
  st.y = y;
  send(w, "over", {{"position", position(x, y)}});
  GdkDragAction offered = gdk_drag_context_get_actions(context);
  gdk_drag_status(context, (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context),
                  time);
  return TRUE;
}

// GTK also sends a leave just before a drop: the page hears "leave" only when no drop
// follows within the same round of the main loop.
void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto& w = *static_cast<WebWindow*>(data);
  DropState& st = *w.drop;
  if (!st.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  cancel_leave(st);
  auto* weak = new std::weak_ptr<WebWindow>(std::static_pointer_cast<WebWindow>(w.shared_from_this()));
  st.leave_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        auto w = static_cast<std::weak_ptr<WebWindow>*>(d)->lock();
        if (!w) return G_SOURCE_REMOVE;
        DropState& st = *w->drop;
        st.leave_source = 0;
        if (st.active && !st.dropping) {
          st = DropState{};
          send(*w, "leave");
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer d) { delete static_cast<std::weak_ptr<WebWindow>*>(d); });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& w = *static_cast<WebWindow*>(data);
  DropState& st = *w.drop;
  if (!st.active && !is_file_drag(context)) return FALSE;
  cancel_leave(st);
  st.active = true;
  st.dropping = true;
  st.x = x;
  st.y = y;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& w = *static_cast<WebWindow*>(data);
  DropState& st = *w.drop;
  if (!st.dropping) return;  // data WebKit asked for
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  const guchar* bytes = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  try {
    if (bytes && length > 0 && gtk_selection_data_get_target(selection) == uri_list())
      paths = korv_lib::uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes), size_t(length)));
  } catch (...) {
    paths.clear();
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  int x = st.x, y = st.y;
  st = DropState{};
  if (paths.empty()) {
    send(w, "leave");  // nothing local was dropped
    return;
  }
  try {
    send(w, "drop", {{"paths", paths}, {"position", position(x, y)}});
  } catch (...) {
  }
}

}  // namespace

void connect_drops(WebWindow& w) {
  w.drop = std::make_shared<DropState>();
  GtkWidget* view = GTK_WIDGET(w.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &w);
}

}  // namespace shell
