// A library on a fresh data folder, a window-less app that records events and the radio
// history's commands, for the tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "audio/engine.h"
#include "commands/library_events.h"
#include "commands/radio_history.h"
#include "commands/table.h"
#include "library/db.h"
#include "library/library.h"
#include "radio/browser_api.h"
#include "support/fake_app.h"
#include "support/support.h"

namespace history_rig {

struct Rig {
  testsupport::TempDir dir;
  std::shared_ptr<testsupport::FakeApp> app = testsupport::FakeApp::create();
  std::shared_ptr<library::Library> lib;
  commands::Table table;

  // `manage` false leaves the library unregistered (the events thread's start-up).
  explicit Rig(bool manage = true) {
    lib = library::Library::start(dir / "data", commands::library_status_events(app));
    if (manage) app->manage(lib);
    commands::register_radio_history_commands(table);
  }

  library::db::Db db() { return library::db::Db::open(dir / "data" / "korv.db"); }
  void sql(const std::string& text) { db().connection().exec(text.c_str()); }
  int64_t count(const std::string& query) {
    auto d = db();
    auto stmt = d.connection().prepare(query);
    EXPECT_TRUE(stmt.step()) << query;
    return stmt.get_int64(0);
  }

  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    commands::Answer a = app->call(table, name, std::move(args));
    EXPECT_FALSE(a.is_error()) << name << ": " << a.error;
    return a.value;
  }
  std::string fails(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    commands::Answer a = app->call(table, name, std::move(args));
    EXPECT_TRUE(a.is_error()) << name << " answered " << a.value.dump();
    return a.error;
  }
  // How many events of that name were emitted so far.
  size_t events(const std::string& name) {
    size_t n = 0;
    for (const auto& [event, payload] : app->events()) {
      if (event != name) continue;
      ++n;
      if (name.rfind("radio-", 0) == 0) EXPECT_TRUE(payload.is_null()) << name << " " << payload.dump();
    }
    return n;
  }
};

inline radio::browser_api::Station station(std::string uuid, std::string name, std::string url,
                                           std::string resolved = "") {
  radio::browser_api::Station s;
  s.stationuuid = std::move(uuid);
  s.name = std::move(name);
  s.url = std::move(url);
  s.url_resolved = std::move(resolved);
  return s;
}

}  // namespace history_rig
