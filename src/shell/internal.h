// Private to the shell: the application and window types every shell file shares.
// Everything here lives on the GTK main thread unless a comment says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/table.h"
#include "platform/launch.h"
#include "shell/shell.h"
#include "windows/window_system.h"

namespace shell {

using nlohmann::json;

inline std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

class ShellApp;
class WebWindow;

// windows.cpp: the window system over GTK, for `App::window_system()`.
std::unique_ptr<windows::WindowSystem> make_window_system(ShellApp& app);

// A channel of one page: frames go through a newest-wins mailbox to the main thread.
class ShellChannel final : public commands::Channel, public std::enable_shared_from_this<ShellChannel> {
 public:
  ShellChannel(std::weak_ptr<commands::App> app, std::weak_ptr<WebWindow> window, std::string id)
      : app_(std::move(app)), window_(std::move(window)), id_(std::move(id)) {}
  void send(commands::Bytes frame) override;
  bool is_open() const override { return open_.load(); }
  void close() { open_.store(false); }
  void deliver();  // main thread

 private:
  void schedule();
  std::weak_ptr<commands::App> app_;
  std::weak_ptr<WebWindow> window_;
  std::string id_;
  std::atomic<bool> open_{true};
  commands::FrameMailbox mailbox_;
};

class WebWindow final : public commands::Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(ShellApp& app, std::string label) : app_(app), label_(std::move(label)) {}
  std::string label() const override { return label_; }
  std::shared_ptr<commands::Channel> channel(std::string_view id) override;

  // Calls the bridge script's delivery function with two texts (never spliced into code).
  void deliver(const char* type, const std::string& detail, std::function<void()> done = nullptr);
  void page_changed();  // a new page was committed: its channels start afresh
  // An event of this window for its own page only ("focus", "drop"), apart from the
  // program's events, so that no page can forge it through "plugin:event|emit".
  void send_window_event(const char* event, const json& payload);

  ShellApp& app_;
  std::string label_;
  GtkWidget* gtk_window = nullptr;
  WebKitWebView* view = nullptr;
  bool alive = true;
  bool above = false;  // kept above other windows
  std::shared_ptr<struct OpenMenu> menu;  // the popup menu open over this window (menus.cpp)
  std::shared_ptr<struct DropState> drop;  // the file drag over this window (drops.cpp)
  uint64_t id = 0;     // tells successive windows of one label apart

  // The last known geometry in logical pixels (own requests, then configure events): GTK
  // answers a requested size only once the window manager has applied it, and a hidden
  // window's position not at all.
  struct Known {
    double x = 0, y = 0;            // outer (frame) position
    double w = 0, h = 0;            // inner size
    double frame_w = 0, frame_h = 0;  // outer size
    // A requested position or size not yet confirmed, and until when configure events
    // that disagree with it are taken as older ones.
    std::optional<std::pair<double, double>> asked_pos, asked_size;
    gint64 asked_pos_until = 0, asked_size_until = 0;
  } known;

  // A window manager takes a window over and withdraws it in its own time, and a request
  // that comes before it is done can leave the window unmanaged and unmapped: it refuses to
  // take over a window withdrawn before it got to it, and a window mapped again before its
  // withdrawal is complete (the window manager's WM_STATE change) stays unmapped. So a hide
  // waits until the window is mapped (or kept iconic), a show until it has been withdrawn,
  // and the getters answer the request meanwhile (windows.cpp).
  bool mapped = false;        // as the last map or unmap event told
  bool remapping = false;     // shown again, not mapped yet: its frame's place means nothing
  bool hide_pending = false;  // hidden once taken over
  bool withdrawing = false;   // hidden; its window manager has not withdrawn it yet
  bool show_pending = false, present_pending = false;  // shown (and focused) once withdrawn

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ShellChannel>, std::less<>> channels_;
};

class ShellApp final : public commands::App {
 public:
  explicit ShellApp(Options options) : options(std::move(options)), main_thread(std::this_thread::get_id()) {}

  bool emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::string detail = nlohmann::ordered_json{{"event", event}, {"payload", payload}}.dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    run_on_main([this, detail] {
      for (auto& w : windows_snapshot()) w->deliver("vantu-bridge:event", detail);
    });
    return true;
  }

  void run_on_main(std::function<void()> fn) override {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }

  void exit(int status) override {
    if (!on_main_thread()) {
      run_on_main([this, status] { exit(status); });
      return;
    }
    if (exiting) return;
    exiting = true;
    exit_status = status;
    if (options.on_exit_requested) options.on_exit_requested(*this);
    g_application_quit(G_APPLICATION(gtk_app));
  }

  std::shared_ptr<commands::Window> window(std::string_view label) override { return find(label); }
  platform::Launcher& launcher() override { return platform::system_launcher(); }
  windows::WindowSystem& window_system() override {
    std::call_once(window_system_once, [this] { window_system_ = make_window_system(*this); });
    return *window_system_;
  }

  std::shared_ptr<WebWindow> find(std::string_view label) {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<WebWindow>> windows_snapshot() {
    std::lock_guard lock(windows_mutex);
    std::vector<std::shared_ptr<WebWindow>> out;
    for (auto& [label, w] : windows) out.push_back(w);
    return out;
  }

  Options options;
  std::thread::id main_thread;
  GtkApplication* gtk_app = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* context = nullptr;
  GdkPixbuf* icon = nullptr;
  bool exiting = false;
  bool started = false;
  int exit_status = 0;
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows;
  uint64_t next_window_id = 1;  // main thread

 private:
  std::once_flag window_system_once;
  std::unique_ptr<windows::WindowSystem> window_system_;
};

// bridge.cpp: a new content manager with the bridge script and the message handler of `w`.
WebKitUserContentManager* new_bridge_content(WebWindow* w);
// schemes.cpp: registers the program's schemes and the app scheme on `app.context`.
void register_schemes(ShellApp& app);
// windows.cpp
bool open(ShellApp& app, const WindowSpec& window_def);
WebWindow* gtk_of(commands::Window& w);
void register_window_operations(commands::Table& t);
// dialogs.cpp
void register_dialog_operations(commands::Table& t);
// menus.cpp: popup menus and the clipboard write.
void register_menu_operations(commands::Table& t);
void close_menu(WebWindow& w);  // answers an open popup menu with null
// drops.cpp: file drops from other programs reach the page as paths.
void connect_drops(WebWindow& w);
// wm_state.cpp: the window's ICCCM WM_STATE as its window manager keeps it (none when
// absent: no window manager, not taken over yet, or withdrawn by one that deletes it).
enum class WmState { Withdrawn = 0, Normal = 1, Iconic = 3 };
std::optional<WmState> wm_state(GdkWindow* gdk);

}  // namespace shell
