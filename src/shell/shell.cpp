#include "shell/shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "lib/policy.h"
#include "platform/instance.h"
#include "shell/internal.h"
#include "util/text.h"

namespace shell {

namespace {

// The shell's own operations ("plugin:..."), for the labels their grants name.
void register_operations(commands::Table& t) {
  using namespace commands;
  t.main("plugin:app|name", [] { return std::string(korv_lib::PRODUCT_NAME); });
  t.main("plugin:app|version", [] { return std::string(korv_lib::VERSION); });
  t.main("plugin:app|identifier", [] { return std::string(korv_lib::IDENTIFIER); });
  t.main("plugin:event|emit", [](App& app, std::string event, std::optional<json> payload) {
    app.emit(event, payload.value_or(nullptr));
  }, app(), arg<std::string>("event"), arg<std::optional<json>>("payload"));
  register_window_operations(t);
  register_dialog_operations(t);
  register_menu_operations(t);
}

// ---- application ----

ShellApp* APP = nullptr;  // the one application of the process; never destroyed
int LOCK_FD = -1;
std::vector<std::string> LAUNCH_LINKS;  // this launch's arguments, for handing over

void fail(const std::string& why) {
  std::fprintf(stderr, "Vantu Radio could not start: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(1);
}

// Links handed over by a later launch: none brings the main window forward.
void on_handed_links(const std::vector<std::string>& links) {
  ShellApp& app = *APP;
  if (links.empty()) {
    if (auto w = app.find("main"); w && w->gtk_window) gtk_window_present(GTK_WINDOW(w->gtk_window));
  } else if (app.options.on_links_opened) {
    app.options.on_links_opened(app, links);
  }
}

// One primary per data folder, also when the session bus is not shared or missing: a
// launch that finds the folder taken hands its links to the running program's socket.
void hold_data_folder_lock() {
  auto folder = korv_lib::data_folder();
  std::string dir = g_get_user_runtime_dir();
  g_mkdir_with_parents(dir.c_str(), 0700);
  const std::string key = util::fnv1a64_hex(folder ? folder->string() : "");
  std::string path = dir + "/vantu-radio-" + key + ".lock";
  LOCK_FD = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (LOCK_FD < 0) fail(path + ": " + util::os_error(errno));
  auto socket = platform::instance::socket_path(dir, key);
  if (flock(LOCK_FD, LOCK_EX | LOCK_NB) != 0) {
    auto handed = socket ? platform::instance::hand_over(*socket, LAUNCH_LINKS) : util::Result<void>(util::Err{socket.error()});
    if (handed) {
      std::fflush(stdout);
      _exit(0);
    }
    fail("another Vantu Radio is running on this data folder (" + handed.error() + ")");
  }
  static std::unique_ptr<platform::instance::Listener> listener;
  auto started = socket ? platform::instance::Listener::start(*socket, on_handed_links)
                        : util::Result<std::unique_ptr<platform::instance::Listener>>(util::Err{socket.error()});
  if (started) listener = std::move(*started);
  else std::fprintf(stderr, "later launches cannot hand links over: %s\n", started.error().c_str());
}

void on_startup(GApplication*, gpointer) {
  ShellApp& app = *APP;
  hold_data_folder_lock();
  g_application_hold(G_APPLICATION(app.gtk_app));
  std::string data = std::string(g_get_user_data_dir()) + "/" + korv_lib::IDENTIFIER;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + korv_lib::IDENTIFIER;
  app.data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
  app.context = webkit_web_context_new_with_website_data_manager(app.data_manager);
  register_schemes(app);
  if (!app.options.icon_png.empty()) {
    GInputStream* in = g_memory_input_stream_new_from_data(app.options.icon_png.data(),
                                                           static_cast<gssize>(app.options.icon_png.size()), nullptr);
    app.icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
  }
  open(app, app.options.main_window);
  if (app.options.setup) {
    auto ok = app.options.setup(app);
    if (!ok) fail(ok.error());
  }
  app.started = true;
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer) {
  ShellApp& app = *APP;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> links;
  for (gint i = 1; i < argc; ++i) links.emplace_back(argv[i]);
  g_strfreev(argv);
  if (g_application_command_line_get_is_remote(cmdline) && links.empty()) {
    if (auto w = app.find("main"); w && w->gtk_window) gtk_window_present(GTK_WINDOW(w->gtk_window));
    return 0;
  }
  if (!links.empty() && app.options.on_links_opened) app.options.on_links_opened(app, links);
  return 0;
}

gboolean on_signal(gpointer) {
  APP->exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run(int argc, char** argv, Options options) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    fail(std::string("cannot open display ") + (display ? display : "(none)"));
  }
  for (int i = 1; i < argc; ++i) LAUNCH_LINKS.emplace_back(argv[i]);
  // The program's commands and the shell's own operations, for the life of the process.
  auto* table = new commands::Table(options.commands ? *options.commands : commands::Table());
  register_operations(*table);
  options.commands = table;
  auto app = std::make_shared<ShellApp>(std::move(options));
  APP = app.get();
  new std::shared_ptr<ShellApp>(app);  // kept for the life of the process
  app->gtk_app = gtk_application_new(korv_lib::IDENTIFIER, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app->gtk_app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(app->gtk_app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  int status = g_application_run(G_APPLICATION(app->gtk_app), argc, argv);
  if (app->started) {
    status = app->exit_status;
    // Close the pages and the web context so that WebKit writes out local storage.
    for (auto& w : app->windows_snapshot())
      if (w->gtk_window) gtk_widget_destroy(w->gtk_window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_clear_object(&app->context);
    g_clear_object(&app->data_manager);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads are never joined: end without running static destructors under them.
  _exit(status);
}

}  // namespace shell
