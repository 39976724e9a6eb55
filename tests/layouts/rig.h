// A fake application with a settings file of its own, the layout and window commands, and
// the folding state, for the layout, folding and first-run tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "commands/layouts.h"
#include "commands/table.h"
#include "commands/windows.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/support.h"
#include "windows/drag.h"
#include "windows/shade.h"

namespace layouts_test {

// Gives each test its own temporary folder, settings file, fake app and command table. SetUp
// registers the commands and hands the app the same settings object the test holds, so a value set
// by the test is what a command reads. Commands run as if called from the window named by label,
// and work they queue is run before ok() or fails() returns.
struct Rig : testing::Test {
  testsupport::TempDir dir;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  // A reference into app, so app has to be declared first; settings needs dir in the same way.
  testsupport::FakeWindowSystem& ws = app->windows();
  std::shared_ptr<settings::Settings> settings{settings::Settings::load(dir / "settings.json")};
  commands::Table table;

  void SetUp() override {
    commands::register_window_commands(table);
    commands::register_layout_commands(table);
    app->manage(settings);
    app->manage(std::make_shared<windows::Drags>());
    app->manage(std::make_shared<windows::Shades>());
    ws.set_monitors({{0, 0, 1440, 900}});
  }
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                    const std::string& label = "main") {
    commands::Answer a = app->call(table, name, std::move(args), label);
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    app->run_pending();
    return a.value;
  }
  std::string fails(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                    const std::string& label = "main") {
    commands::Answer a = app->call(table, name, std::move(args), label);
    EXPECT_TRUE(a.is_error()) << name << " answered " << a.value.dump();
    app->run_pending();
    return a.error;
  }
  windows::Point at(const std::string& label) {
    auto w = ws.get(label);
    EXPECT_TRUE(w) << label << " is not open";
    // The failed expectation doesn't end the test, so a closed window yields an impossible place
    // instead of a null access.
    return w ? w->position : windows::Point{-9999, -9999};
  }
  windows::Size size(const std::string& label) {
    auto w = ws.get(label);
    EXPECT_TRUE(w) << label << " is not open";
    return w ? w->size : windows::Size{-1, -1};
  }
};

}  // namespace layouts_test
