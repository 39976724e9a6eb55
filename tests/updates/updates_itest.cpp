// The update check against a release storage of our own: an HTTPS lab server with the
// test authority, reached under the storage's host name.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/table.h"
#include "commands/updates.h"
#include "lib/hosts.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/lab_server.h"
#include "support/support.h"
#include "updates/updates.h"

using nlohmann::json;

namespace {

// Must match the path of config_.feed below, because handle() answers any other path with 404.
const char* const FEED_PATH = "/korv-releases/latest.json";
const char* const UNREADABLE = "The update information couldn't be read.";

// Plays the release storage: publish() sets the one reply that handle() gives for the feed, and
// the tests then ask through check() or through the commands. check() reads config_ itself, while
// the commands use the managed copy.
class ReleaseStorage : public ::testing::Test {
 protected:
  ReleaseStorage() : server_([this](const lab::Request& r) { return handle(r); }, &lab::test_authority()) {
    config_.feed = "https://store.dir.test/korv-releases/latest.json";
    config_.prefixes = {"https://store.dir.test/korv-releases/", "https://site.dir.test/", "https://www.site.dir.test/"};
    config_.http.ca_file = lab::test_authority().ca_file.string();
    // Connections meant for port 443 of the storage go to the lab server's port on this machine.
    // The request still carries the storage's name, and ca_file makes its certificate acceptable.
    config_.http.connect_to = {"store.dir.test:443:127.0.0.1:" + std::to_string(server_.port())};
    config_.now = [this] { return now_; };
    settings_ = std::shared_ptr<settings::Settings>(settings::Settings::load(dir_ / "settings.json"));
    app_->manage(settings_);
    // This is a copy, so it is made once every field is filled in. A test that changes config_
    // later reaches check() but not the commands. now_ reaches both, because the clock reads it
    // through this.
    app_->manage(std::make_shared<updates::Config>(config_));
    commands::register_update_commands(table_);
  }

  // The server may be answering while the test sets a new reply, so both sides take mutex_.
  void publish(lab::Reply reply) {
    std::lock_guard hold(mutex_);
    reply_ = std::move(reply);
  }
  void publish_feed(const json& feed) { publish({200, feed.dump()}); }
  lab::Reply handle(const lab::Request& r) {
    std::lock_guard hold(mutex_);
    if (r.path != FEED_PATH) return {404, ""};
    return reply_;
  }
  // There are three outcomes: an error, no update (a result holding an empty optional) and an
  // update. That is why the tests look at found before found.value().
  util::Result<std::optional<updates::Update>> check() { return updates::check(config_, "1.0.9"); }
  commands::Answer call(const std::string& name, json args) { return app_->call(table_, name, std::move(args)); }

  testsupport::TempDir dir_;
  // The mutex and the reply come before server_, so they exist before its handler can run and
  // outlive it.
  std::mutex mutex_;
  lab::Reply reply_{404, ""};
  lab::Server server_;
  updates::Config config_;
  int64_t now_ = 1'800'000'000;
  std::shared_ptr<settings::Settings> settings_;
  std::shared_ptr<testsupport::FakeApp> app_ = testsupport::FakeApp::create();
  commands::Table table_;
};

}  // namespace

TEST_F(ReleaseStorage, NewerVersionOffersThisPlatformsDownloadElseThePage) {
  publish_feed({{"version", "1.1.0"},
                {"date", "2026-02-01"},
                {"notes", "Faster start"},
                {"page", "https://site.dir.test/releases/1.1.0"},
                {"downloads",
                 {{"linux-x86_64", "https://store.dir.test/korv-releases/1.1.0/vantu-radio-x86_64.tar.gz"},
                  {"linux-aarch64", "https://store.dir.test/korv-releases/1.1.0/vantu-radio-aarch64.tar.gz"},
                  {"mac-aarch64", "https://store.dir.test/korv-releases/1.1.0/Vantu.dmg"}}}});
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found.value());
  const auto& u = *found.value();
  // substr(6) cuts "linux-" from the platform key, leaving the processor's name as the file name
  // has it, for example "x86_64".
  EXPECT_EQ(u.url, "https://store.dir.test/korv-releases/1.1.0/vantu-radio-" +
                       updates::platform_key().substr(6) + ".tar.gz");
  EXPECT_EQ(nlohmann::ordered_json(u).dump(),
            R"({"version":"1.1.0","current":"1.0.9","date":"2026-02-01","notes":"Faster start","url":")" + u.url +
                R"("})");
  // Exactly one request was made: checking reads the feed and does not touch the download.
  auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers["user-agent"], "VantuRadio/1.0.9");
  EXPECT_EQ(sent[0].host, "store.dir.test");

  // A foreign download falls back to the page; when neither is ours, no update.
  publish_feed({{"version", "1.1.0"},
                {"page", "https://site.dir.test/releases/1.1.0"},
                {"downloads", {{updates::platform_key(), "https://mirror.evil/vantu.tar.gz"}}}});
  found = check();
  ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
  EXPECT_EQ(found.value()->url, "https://site.dir.test/releases/1.1.0");
  EXPECT_EQ(found.value()->notes, "");

  // With no acceptable address the newer version is dropped quietly: the answer is no update, not
  // an error.
  publish_feed({{"version", "1.1.0"},
                {"page", "https://site.evil/"},
                {"downloads", {{updates::platform_key(), "https://mirror.evil/vantu.tar.gz"}}}});
  found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found.value());

  // Not newer: no update.
  publish_feed({{"version", "v1.0.9"}, {"page", "https://site.dir.test/"}});
  found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found.value());
}

// A 404 means that nothing has been published and is no error, while other failing statuses are
// reported. A feed that is cut short, repeats a key or has null notes is unreadable; one with an
// empty version is readable but offers nothing.
TEST_F(ReleaseStorage, AnswersThatAreNotAFeed) {
  struct Case {
    lab::Reply reply;
    std::optional<std::string> error;  // none: no update
  } cases[] = {
      {{404, "gone"}, std::nullopt},
      {{503, "busy"}, "The update server answered 503 Service Unavailable."},
      {{500, "", "application/json", {}}, "The update server answered 500 Internal Server Error."},
      {{200, "{\"version\": \"2.0\""}, UNREADABLE},
      {{200, R"({"version":"2.0","version":"2.1","page":"https://site.dir.test/"})"}, UNREADABLE},
      {{200, R"({"version":"2.0","notes":null,"page":"https://site.dir.test/"})"}, UNREADABLE},
      {{200, R"({"version":"","page":"https://site.dir.test/"})"}, std::nullopt},
  };
  // The message must repeat the phrase that the server sent, not the usual one for 500. The index
  // ties this to the third row, so a case added above it has to move it along.
  cases[2].reply.reason = "Boiler Room On Fire";
  cases[2].error = "The update server answered 500 Boiler Room On Fire.";
  for (const auto& c : cases) {
    publish(c.reply);
    auto found = check();
    if (c.error) {
      ASSERT_FALSE(found) << c.reply.body;
      EXPECT_EQ(found.error(), *c.error);
    } else {
      ASSERT_TRUE(found) << found.error();
      EXPECT_FALSE(found.value()) << c.reply.body;
    }
  }
}

TEST_F(ReleaseStorage, ClosedPortCannotBeReached) {
  lab::ClosedPort closed;
  // Only the port of the mapping changes, so the check fails while connecting, before there is any
  // status to report.
  config_.http.connect_to = {"store.dir.test:443:127.0.0.1:" + std::to_string(closed.port())};
  auto found = check();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Couldn't reach the update server. Check your internet connection.");
}

TEST_F(ReleaseStorage, NotesAreCutToTwoThousandCharacters) {
  std::string notes;
  // The two characters take two and three bytes in UTF-8, so 2000 of them are 5000 bytes. A cut by
  // bytes would come out shorter and could split a character.
  for (int i = 0; i < 5000; ++i) notes += (i % 2 ? "é" : "✓");
  publish_feed({{"version", "1.0.10"}, {"notes", notes}, {"page", "https://www.site.dir.test/"}});
  auto found = check();
  ASSERT_TRUE(found && found.value()) << (found ? "no update" : found.error());
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += (i % 2 ? "é" : "✓");
  EXPECT_EQ(found.value()->notes, expected);
}

TEST_F(ReleaseStorage, AutomaticChecksAreDueAfterTwentyHours) {
  publish_feed({{"version", "1.2"}, {"page", "https://site.dir.test/"}});

  // Off: nothing asked, even when due.
  ASSERT_FALSE(settings_->set("updateAuto", false));
  auto a = call("update_check", {{"force", false}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.wire, R"({"update":null,"auto":false,"current":"1.0.9"})");
  EXPECT_EQ(server_.requests().size(), 0u);

  // On, checked 71,999 s ago: not yet; one second later it is.
  ASSERT_FALSE(settings_->set("updateAuto", true));
  // Twenty hours are 72,000 s. With 71,999 gone nothing is asked; one more second reaches the
  // limit exactly, and that already counts as due.
  ASSERT_FALSE(settings_->set("updateChecked", now_ - 71'999));
  a = call("update_check", {{"force", false}});
  EXPECT_EQ(a.value["update"], nullptr);
  EXPECT_EQ(server_.requests().size(), 0u);
  now_ += 1;
  a = call("update_check", {{"force", false}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.value["update"]["version"], "1.2");
  EXPECT_EQ(a.value["auto"], true);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(settings_->get("updateChecked"), now_);

  // A failed check leaves the time; a check that finds nothing renews it.
  now_ += 100'000;
  publish({503, ""});
  a = call("update_check", {{"force", false}});
  EXPECT_EQ(a.error, "The update server answered 503 Service Unavailable.");
  EXPECT_EQ(settings_->get("updateChecked"), now_ - 100'000);
  publish({404, ""});
  a = call("update_check", {{"force", false}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(settings_->get("updateChecked"), now_);

  // Forced: asks whatever the settings say.
  ASSERT_FALSE(settings_->set("updateAuto", "no"));  // not a bool: on
  // The last check was at this same moment, so force is the only reason to ask again.
  a = call("update_check", {{"force", true}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.value["auto"], true);
  // The four are the first due check, the 503, the 404 and the forced one.
  EXPECT_EQ(server_.requests().size(), 4u);

  auto off = call("update_auto", {{"on", false}});
  ASSERT_FALSE(off.is_error()) << off.error;
  EXPECT_EQ(settings_->get("updateAuto"), false);
}

TEST_F(ReleaseStorage, DownloadOpensOnlyAcceptedAddresses) {
  auto a = call("update_download", {{"url", "https://store.dir.test/korv-releases/1.2/vantu.tar.gz"}});
  ASSERT_FALSE(a.is_error()) << a.error;
  // Parent folders are refused both as plain dots and as %2e, and so are a foreign host and plain
  // http.
  for (const char* refused : {"https://store.dir.test/korv-releases/../elsewhere/x",
                              "https://store.dir.test/korv-releases/%2e%2e/elsewhere/x", "https://site.evil/",
                              "http://site.dir.test/"}) {
    a = call("update_download", {{"url", refused}});
    EXPECT_EQ(a.error, "That download isn't from Vantu Radio's own server.") << refused;
  }
  // One call in total: the refused addresses never got as far as the launcher.
  auto calls = app_->launcher_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "open_uri");
  EXPECT_EQ(calls[0].uri, "https://store.dir.test/korv-releases/1.2/vantu.tar.gz");

  // When the browser can't be opened, the launcher's own message is passed on unchanged.
  app_->launcher_.open_uri_error = "no browser";
  a = call("update_download", {{"url", "https://site.dir.test/"}});
  EXPECT_EQ(a.error, "no browser");
}

TEST(UnconfiguredBuild, AsksNobody) {
  // Names under .invalid are reserved and never resolve, so the check fails without reaching a
  // server. With a real host the test is skipped, as it would ask that host.
  if (!std::string_view(korv_lib::hosts::RELEASE_STORAGE_HOST).ends_with(".invalid"))
    GTEST_SKIP() << "the release storage is configured";
  auto config = updates::default_config();
  auto found = updates::check(config, "1.0.9");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Couldn't reach the update server. Check your internet connection.");
}
