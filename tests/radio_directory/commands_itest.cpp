// The directory commands through the dispatcher of a headless app, against the fake
// directory.
#include <gtest/gtest.h>

#include "commands/radio_directory.h"
#include "commands/table.h"
#include "radio_directory/directory_lab.h"
#include "support/fake_app.h"

using namespace lab;
using nlohmann::json;
using radio::browser_api::Directory;

namespace {

// Calls the directory commands by name with JSON arguments and checks the JSON or error text that
// comes back. The fixture registers the commands in a table and gives the app a Directory that
// reads a fresh one-mirror cache, so no server list is fetched and request counts stay exact.
// Tests set the fake server's handler before a call that needs an answer.
class DirectoryCommands : public DirectoryLab {
 protected:
  DirectoryCommands() {
    commands::register_radio_directory_commands(table_);
    write_cache({base("m1")});
    app_->manage(std::make_shared<Directory>(cache_, options()));
  }
  commands::Answer call(const std::string& name, json args) { return app_->call(table_, name, std::move(args)); }

  std::shared_ptr<testsupport::FakeApp> app_ = testsupport::FakeApp::create();
  commands::Table table_;
};

}  // namespace

TEST_F(DirectoryCommands, StationsPageAndArgumentErrors) {
  on([](const Request& r) -> Reply {
    return {200, "[" + station_json("Jazz") + "," + station_json("Sexy Hits") + "]"};
  });
  // Two stations come back from the server, but Sexy Hits is filtered out, so the page holds one.
  auto page = call("radio_stations", {{"by", "topclick"}, {"value", ""}, {"offset", 200}});
  ASSERT_FALSE(page.is_error()) << page.error;
  ASSERT_EQ(page.value.size(), 1u);
  EXPECT_EQ(page.value[0]["name"], "Jazz");
  // The fake server sends five keys per station, so these 15 are the command's own record and not
  // the server's object passed through.
  EXPECT_EQ(page.value[0].size(), 15u);
  EXPECT_EQ(server_.requests().back().query, "hidebroken=true&limit=200&offset=200&order=clickcount&reverse=true");

  // One value below the range, one just past 32 bits (4294967296 is 2^32), a fraction and a
  // string.
  for (json offset : {json(-1), json(4294967296), json(2.5), json("0")}) {
    auto bad = call("radio_stations", {{"by", "topclick"}, {"value", ""}, {"offset", offset}});
    ASSERT_TRUE(bad.is_error()) << offset;
    EXPECT_TRUE(bad.error.starts_with("invalid args `offset` for command `radio_stations`")) << bad.error;
  }
  // An empty value is accepted above, but leaving the key out is an error.
  auto missing = call("radio_stations", {{"by", "topclick"}, {"offset", 0}});
  ASSERT_TRUE(missing.is_error());
  EXPECT_NE(missing.error.find("`value`"), std::string::npos) << missing.error;
  auto unknown = call("radio_stations", {{"by", "bogus"}, {"value", ""}, {"offset", 0}});
  EXPECT_EQ(unknown.error, "unknown search bogus");
  // Only the first page reached the server; the bad calls were refused before any request.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DirectoryCommands, CategoriesAndStationById) {
  on([](const Request& r) -> Reply {
    if (r.path == "/json/tags")
      return {200, R"([{"name":"rock","stationcount":100},{"name":"tiny","stationcount":4}])"};
    return {200, "[]"};
  });
  auto tags = call("radio_categories", {{"kind", "tags"}});
  ASSERT_FALSE(tags.is_error()) << tags.error;
  // The tag with 4 stations is dropped, and code is filled with an empty string where the server
  // sent none.
  EXPECT_EQ(tags.value, json::parse(R"([{"name":"rock","stationcount":100,"code":""}])"));
  EXPECT_EQ(call("radio_categories", {{"kind", "genres"}}).error, "unknown list genres");

  auto none = call("radio_station_by_id", {{"id", "11111111-2222-3333-4444-555555555555"}});
  ASSERT_FALSE(none.is_error()) << none.error;
  // A well-formed id that matches nothing is a success with a null value, not an error.
  EXPECT_EQ(none.value, nullptr);
  EXPECT_EQ(call("radio_station_by_id", {{"id", "not-a-station"}}).error, "That isn't a station link.");
  EXPECT_EQ(server_.count("/json/stations/byuuid/not-a-station"), 0u);
}

TEST_F(DirectoryCommands, DirectoryDownAnswersTheDirectoryText) {
  auto app = testsupport::FakeApp::create();
  write_cache({base("m1"), base("m2")});
  // This app's Directory has both cached mirrors refusing connections, while the fixture's own app
  // still reaches m1.
  app->manage(std::make_shared<Directory>(cache_, options({"m1", "m2"})));
  auto a = app->call(table_, "radio_stations", {{"by", "topvote"}, {"value", ""}, {"offset", 0}});
  EXPECT_EQ(a.error, radio::browser_api::NOT_ANSWERING);
  // Two mirrors failed, but the call as a whole logs one line.
  EXPECT_EQ(log().size(), 1u);
}
