// Start-up pieces driven through a fake app: the setup step, window and run events,
// the settings commands, and which pages may call commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/shell.h"
#include "lib/command_table.h"
#include "lib/policy.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/support.h"

using nlohmann::json;

namespace {
// The waiting link is shared by the whole process, so one left over from an earlier test would
// show up here. The lock is needed because the slot is guarded by its own mutex.
void clear_link() {
  std::lock_guard lock(commands::PENDING_LINK.mutex);
  commands::PENDING_LINK.link.reset();
}
}  // namespace

// A call emits at most one event, for the first link whose path begins with "/s/", and keeps that
// link in the pending slot. A call with no such link emits nothing and stores nothing.
TEST(Startup, LinksOpenedKeepAndEmitTheFirstQualifying) {
  clear_link();
  auto app = testsupport::FakeApp::create();
  // None qualifies: "/S/1" has the wrong case, "/s" has no closing slash, and in "/sx/2" another
  // letter follows the s.
  korv_lib::on_links_opened(*app, {"vantu-radio://x/S/1", "vantu-radio://x/s", "vantu-radio://x/sx/2"});
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(commands::pending_link(), std::nullopt);

  // Two links qualify, but only "/s/one" is taken; its query and fragment must come through
  // unchanged.
  korv_lib::on_links_opened(*app, {"vantu-radio://x/a", "vantu-radio://h/s/one?q=1#f", "vantu-radio://h/s/two"});
  // "/s/" with nothing after it is enough to qualify.
  korv_lib::on_links_opened(*app, {"vantu-radio://h/s/"});
  auto events = app->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(std::string("open-link"), json("vantu-radio://h/s/one?q=1#f")));
  EXPECT_EQ(events[1].second, "vantu-radio://h/s/");
  // The newer link replaced the waiting one; taking it empties the slot.
  auto& table = korv_lib::command_table();
  EXPECT_EQ(app->call(table, "pending_link").value, "vantu-radio://h/s/");
  EXPECT_EQ(app->call(table, "pending_link").value, nullptr);
}

// Each run of the exit hooks adds one to the counter, so the totals show which events reach them.
// Only Destroyed on the window labelled "main" does; another window's destruction or a focus
// change leaves both counters alone.
TEST(Startup, OnlyTheMainWindowsDestructionEndsTheProgram) {
  auto app = testsupport::FakeApp::create();
  int hooks = 0;
  app->add_exit_hook([&](commands::App&) { ++hooks; });
  using korv_lib::WindowEvent;
  korv_lib::on_window_event(*app, "eq", WindowEvent::Destroyed);
  korv_lib::on_window_event(*app, "main", WindowEvent::FocusLost);
  korv_lib::on_window_event(*app, "main", WindowEvent::FocusGained);
  EXPECT_EQ(hooks, 0);
  EXPECT_TRUE(app->exits().empty());
  korv_lib::on_window_event(*app, "main", WindowEvent::Destroyed);
  EXPECT_EQ(app->exits(), std::vector<int>{0});
  EXPECT_EQ(hooks, 2);  // before the exit request, and by the request itself
  // The hooks run again on every exit request, so a hook has to bear being called more than once.
  korv_lib::on_exit_requested(*app);
  EXPECT_EQ(hooks, 3);
}

// XDG_DATA_HOME must be set, as a null from getenv cannot make a path. The data folder below it is
// deleted first, so it has to be a scratch place.
TEST(Startup, SetupRegistersTheSettingsStoreOverTheDataFolder) {
  auto folder = korv_lib::data_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), "kOrv");
  EXPECT_EQ(folder->parent_path(), std::filesystem::path(getenv("XDG_DATA_HOME")));
  std::filesystem::remove_all(*folder);

  auto app = testsupport::FakeApp::create();
  auto& table = korv_lib::command_table();
  // Before setup the command is found but its settings state is not, which gives this error
  // instead of a null value.
  EXPECT_EQ(app->call(table, "get_setting", {{"key", "a"}}).error,
            "invalid args `settings` for command `get_setting`: state not registered");
  ASSERT_TRUE(korv_lib::setup(*app));
  // The library is running: its worker made the data folder and opened its database.
  for (int i = 0; i < 6000 && !std::filesystem::exists(*folder / "korv.db"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The worker creates the file on its own thread, so the loop above polls for up to 6000 rounds
  // of 10 ms, about a minute.
  EXPECT_TRUE(std::filesystem::exists(*folder / "korv.db"));
  auto status = app->call(table, "library_status");
  EXPECT_FALSE(status.is_error()) << status.error;

  // Leaving the value out is an error, while an explicit null, as for key "a" below, is accepted.
  EXPECT_EQ(app->call(table, "set_setting", {{"key", "b"}}).error,
            "invalid args `value` for command `set_setting`: command set_setting missing required key value");
  EXPECT_FALSE(app->call(table, "set_setting", {{"key", "b"}, {"value", 1}}).is_error());
  EXPECT_FALSE(app->call(table, "set_setting", {{"key", "a"}, {"value", nullptr}}).is_error());
  // (The queue keeper may have stored its own key beside them by now.)
  auto stored = nlohmann::json::parse(testsupport::read_file(*folder / "settings.json"));
  EXPECT_EQ(stored["a"], nullptr);
  EXPECT_EQ(stored["b"], 1);
  EXPECT_EQ(app->call(table, "get_setting", {{"key", "b"}}).value, 1);
  // A key that was never set reads as null without an error, so a caller cannot tell it from a
  // stored null.
  EXPECT_EQ(app->call(table, "get_setting", {{"key", "never"}}).value, nullptr);
  // The engine is registered by now.
  auto selftest = app->call(table, "selftest");
  EXPECT_FALSE(selftest.is_error()) << selftest.error;
  EXPECT_EQ(selftest.value, nullptr);
}

// is_app_page is the narrower check, and allow_navigation also lets frames load from the vis, skin
// and art schemes.
TEST(Policy, PagesAndNavigation) {
  EXPECT_EQ(korv_lib::app_page("index.html#eq"), "vantu://localhost/index.html#eq");
  for (const char* ok : {"vantu://localhost/index.html", "vantu://localhost/index.html#eq"})
    EXPECT_TRUE(korv_lib::is_app_page(ok) && korv_lib::allow_navigation(ok)) << ok;
  // The scheme and the host must both match, so a vis page on localhost is no app page although it
  // may be navigated to below.
  for (const char* page : {"vantu://evil/index.html", "vis://localhost/x/index.html", "https://localhost/",
                           "file:///index.html", "about:blank", "", "vantu:index.html"})
    EXPECT_FALSE(korv_lib::is_app_page(page)) << page;
  for (const char* frame : {"vis://localhost/a/index.html", "skin://localhost/main.bmp", "art://localhost/0123"})
    EXPECT_TRUE(korv_lib::allow_navigation(frame)) << frame;
  // The blob address holds the app's own origin inside it but is refused, since its scheme is
  // blob.
  for (const char* bad : {"https://example.org/", "http://localhost:1420/", "file:///etc/passwd", "data:text/html,x",
                          "javascript:alert(1)", "blob:vantu://localhost/1", "vantu://other/"})
    EXPECT_FALSE(korv_lib::allow_navigation(bad)) << bad;
}
