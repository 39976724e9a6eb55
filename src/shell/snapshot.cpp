// Pictures of a window's page as WebKit draws it, for tests that check drawn pixels.
#include <cairo.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/internal.h"
#include "shell/shell.h"

namespace shell {

// Asks WebKit for the visible region of a window's page and writes it as a PNG from the completion
// callback. `done` is called once: immediately when the window or its view is missing, otherwise
// after the picture was written or failed.
void snapshot(commands::App& a, std::string_view label, const std::string& png_path,
              std::function<void(std::string)> done) {
  auto w = static_cast<ShellApp&>(a).find(label);
  if (!w || !w->view) return done("no such window");
  struct Pending {
    std::string path;
    std::function<void(std::string)> done;
  };
  // On the heap because the picture arrives after this function has returned; the callback's
  // unique_ptr takes it back and frees it on either path.
  auto* pending = new Pending{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          // The message is copied before g_clear_error frees it.
          std::string text = error ? error->message : "no picture";
          g_clear_error(&error);
          return p->done(text);
        }
        cairo_status_t status = cairo_surface_write_to_png(surface, p->path.c_str());
        cairo_surface_destroy(surface);
        p->done(status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status));
      },
      pending);
}

}  // namespace shell
