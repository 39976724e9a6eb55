// Native popup menus built from a page's tree, and the clipboard write.
//
// A popup answers from its own GTK signals: the menu is built and popped on the main
// thread inside the call, and the reply goes out on "selection-done" (GTK's order is
// deactivate, the chosen item's activate, selection-done; a click outside or Escape gives
// deactivate, selection-done). No worker waits while a menu is open.
#include <gdk/gdk.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "shell/internal.h"

namespace shell {

struct OpenMenu {
  GtkWidget* menu = nullptr;  // our reference; null once answered
  std::vector<json> ids;      // the ids of the items that can be chosen, by index
  std::optional<size_t> chosen;
  commands::Reply reply;  // empty once answered
  std::weak_ptr<WebWindow> window;
};

namespace {

constexpr int MAX_DEPTH = 32;  // submenus nested deeper than this are refused

json answer_of(const OpenMenu& m) { return m.chosen ? m.ids[*m.chosen] : json(nullptr); }

// Answers once, takes the menu down and lets it go. `later`: destroy it from an idle, for
// callers inside one of the menu's own signals.
void finish(OpenMenu& m, bool later) {
  if (!m.reply) return;
  commands::Reply reply = std::move(m.reply);
  m.reply = nullptr;
  json answer = answer_of(m);
  if (auto w = m.window.lock(); w && w->menu.get() == &m) w->menu.reset();
  GtkWidget* menu = m.menu;
  m.menu = nullptr;
  if (menu) {
    if (gtk_widget_get_visible(menu)) gtk_menu_popdown(GTK_MENU(menu));
    if (later) {
      g_idle_add(
          [](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            g_object_unref(data);
            return G_SOURCE_REMOVE;
          },
          menu);
    } else {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
  try {
    reply(commands::Answer::ok(std::move(answer)));
  } catch (...) {  // called from GTK signals: nothing may unwind through them
  }
}

// Signal data: the open menu, kept alive by every connection that may still fire.
using Keep = std::shared_ptr<OpenMenu>;
void drop_keep(gpointer data, GClosure*) { delete static_cast<Keep*>(data); }

template <class Handler>
void connect(GtkWidget* widget, const char* signal, Handler handler, const Keep& keep) {
  g_signal_connect_data(widget, signal, G_CALLBACK(handler), new Keep(keep), drop_keep, GConnectFlags(0));
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  OpenMenu& m = **static_cast<Keep*>(data);
  if (!m.chosen) m.chosen = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "vantu-index")) - 1;
}

void on_selection_done(GtkMenuShell*, gpointer data) { finish(**static_cast<Keep*>(data), true); }

// A menu can also go down without "selection-done" (a grab taken away); answer from an idle
// then, which runs after the rest of the signals of the same event.
void on_deactivate(GtkMenuShell*, gpointer data) {
  auto* keep = new Keep(*static_cast<Keep*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        finish(**static_cast<Keep*>(d), true);
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer d) { delete static_cast<Keep*>(d); });
}

std::string text_of(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::invalid_argument(std::string("menu item `") + key + "` must be a text");
  return it->get<std::string>();
}

bool flag_of(const json& item, const char* key, bool fallback) {
  auto it = item.find(key);
  if (it == item.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw std::invalid_argument(std::string("menu item `") + key + "` must be true or false");
  return it->get<bool>();
}

// Fills `shell` with the items; throws std::invalid_argument with the reason for a bad tree.
// Labels are plain text: no mnemonics, no markup (they carry names from outside).
void fill(GtkWidget* shell, const json& items, const Keep& keep, int depth) {
  if (!items.is_array()) throw std::invalid_argument("menu `items` must be a list");
  if (depth > MAX_DEPTH) throw std::invalid_argument("menu nested too deeply");
  for (const json& item : items) {
    if (!item.is_object()) throw std::invalid_argument("a menu item must be an object");
    std::string kind = item.contains("kind") ? text_of(item, "kind") : "item";
    GtkWidget* widget = nullptr;
    bool choosable = false;
    if (kind == "separator") {
      widget = gtk_separator_menu_item_new();
    } else if (kind == "item") {
      widget = gtk_menu_item_new_with_label(text_of(item, "label").c_str());
      choosable = true;
    } else if (kind == "check") {
      widget = gtk_check_menu_item_new_with_label(text_of(item, "label").c_str());
      // Before "activate" is connected: setting the state activates the item.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), flag_of(item, "checked", false));
      choosable = true;
    } else if (kind == "submenu") {
      widget = gtk_menu_item_new_with_label(text_of(item, "label").c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      try {
        fill(sub, item.contains("items") ? item["items"] : json::array(), keep, depth + 1);
      } catch (...) {
        g_object_ref_sink(widget);
        gtk_widget_destroy(widget);
        g_object_unref(widget);
        throw;
      }
    } else {
      throw std::invalid_argument("unknown menu item kind \"" + kind + "\"");
    }
    if (!flag_of(item, "enabled", true)) gtk_widget_set_sensitive(widget, FALSE);
    if (choosable) {
      keep->ids.push_back(item.contains("id") ? item["id"] : json(nullptr));
      g_object_set_data(G_OBJECT(widget), "vantu-index", GSIZE_TO_POINTER(keep->ids.size()));
      connect(widget, "activate", on_item_activate, keep);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

int to_int(double v) { return static_cast<int>(std::clamp(std::round(v), double(INT_MIN / 2), double(INT_MAX / 2))); }

// Pops the tree up at (x, y) of the calling window's page; answers the chosen item's id or null.
commands::Later popup(commands::Window& caller, commands::Reply reply, json items, double x, double y) {
  auto* w = gtk_of(caller);
  GdkWindow* gdk = w && w->gtk_window ? gtk_widget_get_window(w->gtk_window) : nullptr;
  if (!w || !w->alive || !gdk) {
    reply(commands::Answer::ok(nullptr));
    return {};
  }
  if (!std::isfinite(x) || !std::isfinite(y)) {
    reply(commands::Answer::fail("menu position must be a finite number"));
    return {};
  }
  close_menu(*w);  // a second popup in the same window closes the first

  auto keep = std::make_shared<OpenMenu>();
  keep->window = std::static_pointer_cast<WebWindow>(w->shared_from_this());
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  try {
    fill(menu, items, keep, 0);
  } catch (const std::invalid_argument& e) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    reply(commands::Answer::fail(e.what()));
    return {};
  }
  keep->menu = menu;
  keep->reply = std::move(reply);
  w->menu = keep;
  connect(menu, "deactivate", on_deactivate, keep);
  connect(menu, "selection-done", on_selection_done, keep);
  gtk_widget_show_all(menu);

  // GTK wants a trigger event to take its grab with: a button press of the seat's pointer.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk));
  trigger->button.send_event = TRUE;
  trigger->button.time = gtk_get_current_event_time();
  trigger->button.x = x;
  trigger->button.y = y;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) gdk_event_set_device(trigger, pointer);
  GdkRectangle at{to_int(x), to_int(y), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // GTK gives up silently when it cannot grab the pointer; the menu never showed then.
  if (!gtk_widget_get_visible(menu)) finish(*keep, false);
  return {};
}

}  // namespace

void close_menu(WebWindow& w) {
  if (auto m = w.menu) finish(*m, false);
}

void register_menu_operations(commands::Table& t) {
  using namespace commands;
  t.main("plugin:menu|popup", popup, window(), reply_later(), arg<json>("items"), arg<double>("x"),
         arg<double>("y"));
  // Not one of the window grants' operations, so it is a command every page may call: for
  // actions run from native menus, where the page's own clipboard write may be refused
  // without a gesture.
  t.main("clipboard_write_text", [](std::string text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);  // a clipboard manager may keep it after exit
  }, arg<std::string>("text"));
}

}  // namespace shell
