// The program's start-up on the shell with test hooks:
//   PROBE_PAGES=<folder>  serve the page (and "vis://" files from <folder>/vis) from a folder
//                         instead of the embedded front end
//   PROBE_EVAL=<script>   evaluate in the main page once it has loaded; prints "EVAL <json>"
//   PROBE_EVAL_<label>=<script>  the same in that window's page; prints "EVAL <label> <json>"
//   PROBE_DIRECTORY=<json> the radio directory's servers: {"roundRobin", "fallback": [...],
//                         "caFile", "connectTo": [...]} (curl CONNECT_TO entries)
//   PROBE_FIRST_RUN=1     run the first start's layout (otherwise "welcomed" is set first)
// Test commands print lines to standard output: probe_say ("SAY <text>"), probe_emit,
// probe_open (a second window), probe_frames (frames into a channel from a worker),
// probe_snapshot (a window's page into a PNG file; prints "SNAPSHOT <label> <error or ok>"),
// probe_window (a window-system request and the geometry read back).
// Every popup menu and message box that maps is described on a line of its own:
//   MENU <n> {"xid", "items": [{"label", "x", "y", "w", "h", "sensitive", "submenu"}]}
//   DIALOG <n> {"xid", "title", "text", "buttons": [{"label", "x", "y", "w", "h"}]}
// with <n> counting from 1, the labels as displayed and positions relative to that X window.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/options.h"
#include "lib/assets.h"
#include "lib/command_table.h"
#include "lib/setup.h"
#include "radio/browser_api_directory.h"
#include "settings/settings.h"
#include "util/json.h"
#include "windows/window_system.h"

extern const korv_lib::EmbeddedFile VANTU_FRONTEND[];
extern const size_t VANTU_FRONTEND_COUNT;

namespace {

std::optional<korv_lib::Asset> from_folder(const std::string& folder, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string_view::npos) return std::nullopt;
  std::ifstream in(folder + std::string(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return korv_lib::Asset{korv_lib::content_type_for(path), s.str()};
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

nlohmann::json geometry(GtkWidget* widget, GtkWidget* toplevel) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return {{"x", x}, {"y", y}, {"w", a.width}, {"h", a.height}};
}

std::string shown_text(GtkWidget* widget) {
  GtkWidget* child = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
  return child && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child)) : "";
}

void find_buttons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (GTK_IS_BUTTON(widget)) out.push_back(widget);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_foreach(GTK_CONTAINER(widget), [](GtkWidget* w, gpointer d) {
      find_buttons(w, *static_cast<std::vector<GtkWidget*>*>(d));
    }, &out);
}

// Describes a menu or message box once it is laid out.
gboolean describe(gpointer data) {
  static int menus = 0, dialogs = 0;
  GtkWidget* widget = GTK_WIDGET(data);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (gtk_widget_get_mapped(widget) && gtk_widget_get_window(top)) {
    nlohmann::json d = {{"xid", GDK_WINDOW_XID(gtk_widget_get_window(top))}};
    if (GTK_IS_MENU(widget)) {
      nlohmann::json items = nlohmann::json::array();
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* c = children; c; c = c->next) {
        GtkWidget* item = GTK_WIDGET(c->data);
        nlohmann::json i = geometry(item, top);
        i["label"] = shown_text(item);
        i["sensitive"] = bool(gtk_widget_is_sensitive(item));
        i["submenu"] = GTK_IS_MENU_ITEM(item) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) != nullptr;
        items.push_back(i);
      }
      g_list_free(children);
      d["items"] = items;
      say("MENU " + std::to_string(++menus) + " " + d.dump());
    } else {
      gchar* text = nullptr;
      g_object_get(widget, "text", &text, nullptr);
      d["title"] = gtk_window_get_title(GTK_WINDOW(widget)) ? gtk_window_get_title(GTK_WINDOW(widget)) : "";
      d["text"] = text ? text : "";
      g_free(text);
      GtkMessageType type = GTK_MESSAGE_OTHER;
      g_object_get(widget, "message-type", &type, nullptr);
      d["type"] = type == GTK_MESSAGE_INFO      ? "info"
                  : type == GTK_MESSAGE_WARNING ? "warning"
                  : type == GTK_MESSAGE_ERROR   ? "error"
                  : type == GTK_MESSAGE_QUESTION ? "question"
                                                 : "other";
      std::vector<GtkWidget*> buttons;
      find_buttons(widget, buttons);
      nlohmann::json list = nlohmann::json::array();
      for (GtkWidget* b : buttons) {
        if (!gtk_widget_get_visible(b)) continue;
        nlohmann::json i = geometry(b, top);
        i["label"] = gtk_button_get_label(GTK_BUTTON(b)) ? gtk_button_get_label(GTK_BUTTON(b)) : "";
        list.push_back(i);
      }
      d["buttons"] = list;
      say("DIALOG " + std::to_string(++dialogs) + " " + d.dump());
    }
  }
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

gboolean on_map(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&params[0]));
  if (GTK_IS_MENU(object) || GTK_IS_MESSAGE_DIALOG(object))
    g_idle_add_full(G_PRIORITY_LOW, describe, g_object_ref(object), nullptr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // A first start opens a block of windows over each test's own: the probe starts as if the
  // program had run before, unless PROBE_FIRST_RUN is set.
  if (!getenv("PROBE_FIRST_RUN")) {
    if (auto data = korv_lib::data_folder()) {
      auto stored = settings::Settings::load(*data / "settings.json");
      if (stored->get("welcomed").is_null()) (void)stored->set("welcomed", true);
    }
  }

  static const korv_lib::EmbeddedAssets embedded(VANTU_FRONTEND, VANTU_FRONTEND_COUNT);
  const char* pages = getenv("PROBE_PAGES");
  const std::string folder = pages ? pages : "";
  auto assets = [folder](std::string_view path) -> std::optional<korv_lib::Asset> {
    if (folder.empty()) return embedded.get(path);
    return from_folder(folder, path);
  };
  shell::Options o = korv::options(assets, "");

  static commands::Table table = korv_lib::command_table();
  using namespace commands;
  table.main("probe_say", [](std::string text) { say("SAY " + text); }, arg<std::string>("text"));
  table.main("probe_emit", [](App& app, std::string event, nlohmann::json payload) { app.emit(event, payload); },
             app(), arg<std::string>("event"), arg<nlohmann::json>("payload"));
  table.main("probe_open", [](App& app, std::string label) {
    return shell::open_window(app, {label, "index.html#" + label, "Probe " + label, 320, 200, true, true});
  }, app(), arg<std::string>("label"));
  table.task("probe_frames", [](std::shared_ptr<Channel> ch, uint32_t count) {
    for (uint32_t i = 1; i <= count; ++i) ch->send(Bytes{{static_cast<uint8_t>(i), 0, 0}});
  }, channel("channel"), arg<uint32_t>("count"));
  // The number of task workers the program runs with (its runtime's default).
  table.main("probe_workers", [] { return std::max<unsigned>(2, std::thread::hardware_concurrency()); });
  table.main("probe_snapshot", [](App& app, std::string label, std::string path) {
    shell::snapshot(app, label, path, [label](std::string error) {
      say("SNAPSHOT " + label + " " + (error.empty() ? "ok" : error));
    });
  }, app(), arg<std::string>("label"), arg<std::string>("path"));
  // probe_window runs one window-system request from a task worker and answers the
  // window's geometry as the window system reports it right after.
  table.task("probe_window", [](App& app, std::string label, std::string op, double a, double b) -> util::Result<nlohmann::json> {
    auto& ws = app.window_system();
    auto w = ws.find(label);
    if (!w) return util::Err{"no window " + label};
    util::Result<void> done;
    if (op == "move") done = ws.set_position(*w, {a, b});
    else if (op == "size") done = ws.set_inner_size(*w, {a, b});
    else if (op == "min") done = ws.set_min_inner_size(*w, a > 0 ? std::optional<windows::Size>({a, b}) : std::nullopt);
    else if (op == "resizable") done = ws.set_resizable(*w, a != 0);
    else if (op == "hide") done = ws.hide(*w);
    else if (op == "show") done = ws.show(*w);
    else if (op != "geometry") return util::Err{"no operation " + op};
    if (!done) return util::Err{done.error()};
    auto pos = ws.outer_position(*w);
    auto size = ws.inner_size(*w);
    auto visible = ws.is_visible(*w);
    auto resizable = ws.is_resizable(*w);
    if (!pos || !size || !visible || !resizable) return util::Err{"unreadable " + label};
    return nlohmann::json{{"x", pos->x}, {"y", pos->y}, {"w", size->w}, {"h", size->h}, {"visible", *visible},
                          {"resizable", *resizable}};
  }, app(), arg<std::string>("label"), arg<std::string>("op"), arg<double>("a"), arg<double>("b"));
  table.task("probe_slow_echo", [](nlohmann::json v) { return v; }, arg<nlohmann::json>("value"));
  // probe_hold answers only once a line arrives on the FIFO named by PROBE_HOLD_FIFO (the
  // calling window may be gone by then).
  table.task("probe_hold", [] {
    say("HOLDING");
    const char* fifo = getenv("PROBE_HOLD_FIFO");
    std::ifstream in(fifo ? fifo : "/dev/null");
    std::string line;
    std::getline(in, line);
    say("HOLD ANSWERED");
    return 1;
  });
  o.commands = &table;

  if (!folder.empty()) {
    shell::Scheme vis{"vis", [folder](App&, const std::string& path) {
      shell::SchemeResponse r;
      if (auto a = from_folder(folder + "/vis", path)) {
        r.status = 200;
        r.headers = {{"Content-Type", a->content_type}};
        r.body = a->bytes;
      }
      return r;
    }, nullptr};
    bool replaced = false;
    for (auto& s : o.schemes)
      if (s.name == "vis") s = vis, replaced = true;
    if (!replaced) o.schemes.push_back(vis);
  }
  if (const char* text = getenv("PROBE_DIRECTORY")) {
    // Managed before the program's own set-up, whose directory then is not registered.
    nlohmann::json j = util::json::parse(text);
    radio::browser_api::DirectoryOptions d;
    d.round_robin = j.at("roundRobin").get<std::string>();
    d.fallback = j.at("fallback").get<std::vector<std::string>>();
    d.http.ca_file = j.at("caFile").get<std::string>();
    d.http.connect_to = j.at("connectTo").get<std::vector<std::string>>();
    auto setup = o.setup;
    o.setup = [setup, d](App& app) {
      app.manage(std::make_shared<radio::browser_api::Directory>(std::nullopt, d));
      return setup(app);
    };
  }
  const char* eval = getenv("PROBE_EVAL");
  std::string script = eval ? eval : "";
  o.on_page_loaded = [script](App& app, std::string_view label) {
    static bool hooked = false;
    if (!hooked) {
      hooked = true;
      g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
    }
    say("LOADED " + std::string(label));
    if (!script.empty() && label == "main")
      shell::evaluate(app, label, script, [](std::string result) { say("EVAL " + result); });
    const std::string name = "PROBE_EVAL_" + std::string(label);
    if (const char* own = getenv(name.c_str()); own && label != "main")
      shell::evaluate(app, label, own, [label = std::string(label)](std::string result) {
        say("EVAL " + label + " " + result);
      });
  };
  auto exit_hook = o.on_exit_requested;
  o.on_exit_requested = [exit_hook](App& app) {
    say("EXIT REQUESTED");
    exit_hook(app);
  };
  shell::run(argc, argv, std::move(o));
}
