// "open_library" asks the real library worker for a rescan on every call, also when the
// window is open already.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/table.h"
#include "commands/windows.h"
#include "library/library.h"
#include "library/worker.h"
#include "support/fake_app.h"
#include "support/support.h"

using namespace std::chrono_literals;

TEST(OpenLibrary, RescansEveryTime) {
  testsupport::TempDir dir;
  auto app = testsupport::FakeApp::create();
  app->windows().set_monitors({{0, 0, 1920, 1080}});
  // Every rescan hands the folders to the watcher anew; count those hand-overs.
  auto rescans = std::make_shared<std::atomic<int>>(0);
  auto hooks = library::default_hooks();
  hooks.watch = [rescans](const std::vector<std::string>&, library::JobSender) -> std::unique_ptr<library::Watch> {
    ++*rescans;
    return nullptr;
  };
  std::shared_ptr<library::Library> lib = library::Library::start(dir / "data", [](const library::Status&) {}, hooks);
  app->manage(lib);
  commands::Table table;
  commands::register_window_commands(table);

  auto wait_for = [&](int n) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (*rescans < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return rescans->load();
  };
  const int first = wait_for(1);  // the start-up rescan
  ASSERT_EQ(first, 1);
  for (int i = 1; i <= 3; ++i) {
    auto a = app->call(table, "open_library");
    EXPECT_FALSE(a.is_error()) << a.error;
    EXPECT_EQ(wait_for(first + i), first + i);
  }
  EXPECT_TRUE(app->windows().get("library"));
}
