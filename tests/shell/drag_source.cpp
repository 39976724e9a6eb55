// A tiny drag source of another program: a window "Drag Source" at the position given whose
// whole area drags the files named on the command line as a text/uri-list.
//   vantu_drag_source <x> <y> <file>...
// Prints "READY" once shown and "DRAG END" when a drag has ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FILES;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void on_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (const auto& f : FILES) uris.push_back(g_filename_to_uri(f.c_str(), nullptr, nullptr));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
  for (gchar* u : uris) g_free(u);
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  if (argc < 4 || !gtk_init_check(nullptr, nullptr)) return 2;
  for (int i = 3; i < argc; ++i) FILES.emplace_back(argv[i]);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Drag Source");
  gtk_window_set_default_size(GTK_WINDOW(win), 120, 120);
  gtk_window_move(GTK_WINDOW(win), std::stoi(argv[1]), std::stoi(argv[2]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), area);
  GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_get), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { say("DRAG END"); }),
                   nullptr);
  g_signal_connect(win, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     say("READY");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  gtk_main();
}
