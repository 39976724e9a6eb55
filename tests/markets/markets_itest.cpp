// Market data against a fake of the service: an HTTPS lab server that answers "quote" and
// "time_series" like the service and logs every request; the cache runs on a test clock.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/markets.h"
#include "commands/table.h"
#include "markets/markets.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/lab_server.h"
#include "support/support.h"

using markets::Problem;
using markets::Today;
using nlohmann::json;
using std::chrono::seconds;

namespace {

const char* const DAY = "2026-03-04";
const std::string LIMIT = "limit: the free Twelve Data allowance is used up for now; it refills soon";
const std::string BAD_KEY = "bad-key: Twelve Data didn't accept that key";

// A quote answer: previous closes 400, 300 and 350, the closes given.
json quotes(bool open, double spy = 402, double qqq = 303, double dia = 350) {
  auto one = [&](const char* symbol, double previous, double close) {
    return json{{"symbol", symbol},
                {"previous_close", std::to_string(previous)},
                {"close", std::to_string(close)},
                {"datetime", DAY},
                {"is_market_open", open}};
  };
  return {{"SPY", one("SPY", 400, spy)}, {"QQQ", one("QQQ", 300, qqq)}, {"DIA", one("DIA", 350, dia)}};
}

// A time-series answer: for each symbol the rows (minute, close), newest first as the
// service sends them.
json series(const std::vector<std::pair<int, double>>& rows) {
  json values = json::array();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    int at = 570 + it->first;
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:00", at / 60, at % 60);
    values.push_back({{"datetime", std::string(DAY) + " " + time}, {"close", std::to_string(it->second)}});
  }
  return {{"SPY", {{"values", values}}}, {"QQQ", {{"values", values}}}, {"DIA", {{"values", values}}}};
}

void expect_points(const markets::Minutes& actual, const markets::Minutes& expected);

class MarketService : public ::testing::Test {
 protected:
  MarketService() : server_([this](const lab::Request& r) { return handle(r); }, &lab::test_authority()) {
    options_.base = "https://md.dir.test";
    options_.http.ca_file = lab::test_authority().ca_file.string();
    options_.http.connect_to = {"md.dir.test:443:127.0.0.1:" + std::to_string(server_.port())};
    options_.steady = [this] { return std::chrono::steady_clock::time_point(seconds(clock_)); };
    options_.now_secs = [this] { return uint64_t(1'772'600'000 + clock_); };
    markets_ = std::make_shared<markets::Markets>(options_);
    settings_ = std::shared_ptr<settings::Settings>(settings::Settings::load(dir_ / "settings.json"));
    app_->manage(markets_);
    app_->manage(settings_);
    commands::register_market_commands(table_);
  }

  void answer(const std::string& what, lab::Reply reply) {
    std::lock_guard hold(mutex_);
    replies_[what] = std::move(reply);
  }
  void answer_json(const std::string& what, const json& body) { answer(what, {200, body.dump()}); }
  lab::Reply handle(const lab::Request& r) {
    std::lock_guard hold(mutex_);
    std::string what = r.path == "/quote"                                    ? "quote"
                       : r.query.find("outputsize=5&") != std::string::npos ||
                               r.query.ends_with("outputsize=5")           ? "newest"
                                                                            : "day";
    auto it = replies_.find(what);
    return it == replies_.end() ? lab::Reply{404, R"({"status":"error","code":404,"message":"not here"})"} : it->second;
  }
  // The requests since the last call, as "path?query".
  std::vector<std::string> sent() {
    auto all = server_.requests();
    std::vector<std::string> out;
    for (size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].target);
    seen_ = all.size();
    return out;
  }
  markets::Outcome<Today> today(const std::string& key = "KEY1") { return markets_->today(key); }
  static std::string problem(const markets::Outcome<Today>& o) {
    auto* p = std::get_if<Problem>(&o);
    return p ? p->message() : "no problem";
  }
  commands::Answer call(const std::string& name, json args = json::object()) {
    return app_->call(table_, name, std::move(args));
  }

  testsupport::TempDir dir_;
  std::mutex mutex_;
  std::map<std::string, lab::Reply> replies_;
  lab::Server server_;
  size_t seen_ = 0;
  int64_t clock_ = 1000;
  markets::Options options_;
  std::shared_ptr<markets::Markets> markets_;
  std::shared_ptr<settings::Settings> settings_;
  std::shared_ptr<testsupport::FakeApp> app_ = testsupport::FakeApp::create();
  commands::Table table_;
};


// Points compared with a tolerance: percents are computed in floating point.
void expect_points(const markets::Minutes& actual, const markets::Minutes& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].first, expected[i].first) << "point " << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "point " << i;
  }
}

}  // namespace

TEST_F(MarketService, FullFetchBuildsTheDayFromQuotesAndMinutes) {
  answer_json("quote", quotes(true));
  answer_json("day", series({{0, 400}, {1, 404}}));
  auto got = today(" KEY1 ");
  ASSERT_TRUE(std::holds_alternative<Today>(got)) << problem(got);
  EXPECT_EQ(sent(), (std::vector<std::string>{"/quote?symbol=SPY,QQQ,DIA&apikey=KEY1",
                                              "/time_series?symbol=SPY,QQQ,DIA&apikey=KEY1&interval=1min&outputsize=390"}));
  const Today& t = std::get<Today>(got);
  EXPECT_EQ(t.date, DAY);
  EXPECT_TRUE(t.open);
  EXPECT_EQ(t.fetched, 1'772'601'000u);
  ASSERT_EQ(t.series.size(), 3u);
  EXPECT_EQ(t.series[0].name, "S&P 500");
  expect_points(t.series[0].points, {{0, 0.0}, {1, 1.0}});
  EXPECT_DOUBLE_EQ(t.series[0].last, 404);
  EXPECT_DOUBLE_EQ(t.series[0].change, 1.0);
  EXPECT_EQ(t.series[2].symbol, "DIA");
  EXPECT_EQ(server_.requests()[0].headers["user-agent"], "VantuRadio/1.0.9");
}

TEST_F(MarketService, OpenMarketIsReusedTwoMinutesThenToppedUpUntilItCloses) {
  answer_json("quote", quotes(true));
  answer_json("day", series({{0, 400}, {100, 402}}));
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  EXPECT_EQ(sent().size(), 2u);

  clock_ += 119;
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  EXPECT_TRUE(sent().empty());

  // A top-up: one request for the newest five minutes, merged into the day.
  clock_ += 2;
  answer_json("newest", series({{100, 401}, {101, 406}}));
  auto topped = today();
  ASSERT_TRUE(std::holds_alternative<Today>(topped)) << problem(topped);
  EXPECT_EQ(sent(), (std::vector<std::string>{"/time_series?symbol=SPY,QQQ,DIA&apikey=KEY1&interval=1min&outputsize=5"}));
  const auto& spy = std::get<Today>(topped).series[0];
  expect_points(spy.points, {{0, 0.0}, {100, 0.25}, {101, 1.5}});
  EXPECT_NEAR(spy.last, 406, 1e-9);
  EXPECT_TRUE(std::get<Today>(topped).open);

  // A top-up reaching minute 389 closes the market: reused for 30 minutes, then in full.
  clock_ += 121;
  answer_json("newest", series({{388, 401}, {389, 402}}));
  auto closing = today();
  ASSERT_TRUE(std::holds_alternative<Today>(closing));
  EXPECT_FALSE(std::get<Today>(closing).open);
  EXPECT_EQ(sent().size(), 1u);
  clock_ += 1799;
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  EXPECT_TRUE(sent().empty());
  clock_ += 2;
  answer_json("quote", quotes(false));
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  auto full = sent();
  ASSERT_EQ(full.size(), 2u);
  EXPECT_TRUE(full[0].starts_with("/quote?"));

  // Another key is another cache entry.
  ASSERT_TRUE(std::holds_alternative<Today>(today("KEY2")));
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(MarketService, EmptyTopUpFetchesTheWholeDay) {
  answer_json("quote", quotes(true));
  answer_json("day", series({{0, 400}}));
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  sent();
  clock_ += 121;
  answer_json("newest", series({}));
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  auto asked = sent();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_TRUE(asked[0].ends_with("outputsize=5"));
  EXPECT_TRUE(asked[1].starts_with("/quote?"));
  EXPECT_TRUE(asked[2].ends_with("outputsize=390"));
}

TEST_F(MarketService, ProblemsOfTheServiceLeaveTheCacheAlone) {
  answer_json("day", series({{0, 400}}));
  json no_close = quotes(true);
  no_close["QQQ"].erase("previous_close");
  json inner = quotes(true);
  inner["DIA"] = {{"status", "error"}, {"code", 401}, {"message", "no"}};
  struct Case {
    lab::Reply reply;
    std::string expected;
  } cases[] = {
      {{200, R"({"status":"error","code":401,"message":"no"})"}, BAD_KEY},
      {{401, R"({"status":"error","code":403,"message":"no"})"}, BAD_KEY},
      {{200, R"({"status":"error","code":429,"message":"wait"})"}, LIMIT},
      {{429, "slow down"}, LIMIT},
      {{200, R"({"status":"error","code":500,"message":"boom"})"}, "other: boom"},
      {{500, R"({"status":"error"})"}, "other: unknown error"},
      {{200, no_close.dump()}, "other: no previous close for QQQ"},
      {{200, inner.dump()}, BAD_KEY},
  };
  for (const auto& c : cases) {
    answer("quote", c.reply);
    EXPECT_EQ(problem(today()), c.expected) << c.reply.body;
  }
  answer("quote", {200, "<html>busy</html>"});
  EXPECT_EQ(problem(today()).rfind("other: ", 0), 0u);

  // A fetched day stays when a later top-up fails.
  answer_json("quote", quotes(true));
  ASSERT_TRUE(std::holds_alternative<Today>(today()));
  clock_ += 121;
  answer("newest", {429, ""});
  EXPECT_EQ(problem(today()), LIMIT);
  answer_json("newest", series({{5, 404}}));
  auto later = today();
  ASSERT_TRUE(std::holds_alternative<Today>(later));
  EXPECT_EQ(std::get<Today>(later).series[0].points.size(), 2u);
}

TEST_F(MarketService, KeyIsCheckedTrimmedAndStoredUnlessRefused) {
  answer_json("quote", quotes(false));
  answer_json("day", series({{0, 400}}));

  for (std::string bad : {std::string(101, 'a'), std::string("ab-cd"), std::string("ab cd"), std::string("ключ")}) {
    EXPECT_EQ(call("markets_key", {{"key", bad}}).error, "bad-key: a Twelve Data key is letters and numbers only") << bad;
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(settings_->get("twelveDataKey"), nullptr);

  auto a = call("markets_key", {{"key", "  " + std::string(100, 'K') + "\t"}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(settings_->get("twelveDataKey"), std::string(100, 'K'));
  auto asked = sent();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(asked[0].find("apikey=" + std::string(100, 'K') + ""), std::string::npos);

  // The service refuses: not stored. Its allowance is used up: stored anyway.
  answer("quote", {200, R"({"status":"error","code":401,"message":"no"})"});
  EXPECT_EQ(call("markets_key", {{"key", "Refused1"}}).error, BAD_KEY);
  EXPECT_EQ(settings_->get("twelveDataKey"), std::string(100, 'K'));
  answer("quote", {429, ""});
  ASSERT_FALSE(call("markets_key", {{"key", "Busy2"}}).is_error());
  EXPECT_EQ(settings_->get("twelveDataKey"), "Busy2");

  // Removing the key: null stored, and no data without one.
  ASSERT_FALSE(call("markets_key", {{"key", nullptr}}).is_error());
  EXPECT_EQ(settings_->get("twelveDataKey"), nullptr);
  EXPECT_EQ(call("markets_today").error, "no-key");
  ASSERT_FALSE(call("markets_key", {{"key", "   "}}).is_error());
  EXPECT_EQ(call("markets_today").error, "no-key");
}

TEST_F(MarketService, StoredKeyCannotAddParameters) {
  answer_json("quote", quotes(false));
  answer_json("day", series({{0, 400}}));
  ASSERT_FALSE(settings_->set("twelveDataKey", "ab&outputsize=1#x"));
  auto a = call("markets_today");
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(a.value["series"][0]["symbol"], "SPY");
  auto asked = server_.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].query, "symbol=SPY,QQQ,DIA&apikey=ab%26outputsize%3D1%23x");
  EXPECT_TRUE(asked[1].query.ends_with("&apikey=ab%26outputsize%3D1%23x&interval=1min&outputsize=390"));
}

TEST_F(MarketService, FailuresNeverShowTheAddressOrTheKey) {
  lab::ClosedPort closed;
  options_.http.connect_to = {"md.dir.test:443:127.0.0.1:" + std::to_string(closed.port())};
  markets::Markets m(options_);
  auto got = m.today("SECRETKEY123");
  std::string text = problem(got);
  EXPECT_EQ(text.rfind("other: can't reach Twelve Data (", 0), 0u) << text;
  EXPECT_EQ(text.find("SECRETKEY123"), std::string::npos) << text;
  EXPECT_EQ(text.find("apikey"), std::string::npos) << text;
  EXPECT_EQ(text.find("/quote"), std::string::npos) << text;

  // The service's own message repeating the key loses it too.
  answer("quote", {200, R"({"status":"error","code":400,"message":"key SECRETKEY123 is not valid here"})"});
  text = problem(today("SECRETKEY123"));
  EXPECT_EQ(text, "other: key  is not valid here");
}

TEST_F(MarketService, RequestsAreHttpsOnlyRedirectsIncluded) {
  lab::Server plain([](const lab::Request&) { return lab::Reply{200, quotes(false).dump()}; });
  options_.base = "http://md.dir.test";
  options_.http.connect_to = {"md.dir.test:80:127.0.0.1:" + std::to_string(plain.port())};
  markets::Markets direct(options_);
  EXPECT_EQ(problem(direct.today("KEY1")).rfind("other: can't reach Twelve Data (", 0), 0u);

  answer("quote", {302, "", "text/plain", {{"Location", "http://md.dir.test/quote?symbol=SPY&apikey=KEY1"}}});
  options_.base = "https://md.dir.test";
  options_.http.connect_to.push_back("md.dir.test:443:127.0.0.1:" + std::to_string(server_.port()));
  markets::Markets redirected(options_);
  EXPECT_EQ(problem(redirected.today("KEY1")).rfind("other: ", 0), 0u);
  EXPECT_EQ(plain.requests().size(), 0u);
  EXPECT_EQ(server_.count("/quote"), 1u);
}
