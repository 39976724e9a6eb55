// Opens each page given on the command line in a fresh WebKitGTK view and prints what the
// page's routing did as one JSON line per page (read by the front-end tests).
// Usage: webkit-probe URL...
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>

static const char *STATE =
    "document.body && document.body.dataset.loaded === 'yes' ? JSON.stringify({"
    "ua: navigator.userAgent, touchPoints: navigator.maxTouchPoints,"
    "classes: [...document.body.classList].sort(), bar: !!document.getElementById('bar')}) : ''";

static char **urls;
static int next_url, url_count, polls;
static GtkWidget *window;
static WebKitWebView *view;
static WebKitSettings *settings;

static void open_next(void);
static gboolean poll(gpointer data);

static void report(const char *line) {
  printf("%s\n", line);
  fflush(stdout);
  gtk_widget_destroy(window);
  open_next();
}

static void on_state(GObject *source, GAsyncResult *result, G_GNUC_UNUSED gpointer data) {
  GError *error = NULL;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  char *text = value ? jsc_value_to_string(value) : NULL;
  g_clear_object(&value);
  g_clear_error(&error);
  if (text && *text) {
    report(text);
  } else if (++polls > 1200) {  // a minute of polls
    report("{\"error\":\"the page did not finish routing\"}");
  } else {
    g_timeout_add(50, poll, NULL);
  }
  g_free(text);
}

static gboolean poll(G_GNUC_UNUSED gpointer data) {
  webkit_web_view_evaluate_javascript(view, STATE, -1, NULL, NULL, NULL, on_state, NULL);
  return G_SOURCE_REMOVE;
}

static void open_next(void) {
  if (next_url >= url_count) {
    gtk_main_quit();
    return;
  }
  polls = 0;
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_settings(settings));
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, urls[next_url++]);
  g_timeout_add(50, poll, NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  urls = argv + 1;
  url_count = argc - 1;
  settings = webkit_settings_new();
  // The built page loads its modules from files next to it.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  if (url_count == 0) return 0;
  open_next();
  gtk_main();
  return 0;
}
