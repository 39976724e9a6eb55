// Reading the service's answers: error objects, minute rows, merging closes, the JSON form.
#include <gtest/gtest.h>

#include <cmath>

#include "markets/markets.h"

using markets::Minutes;
using Lists = std::array<markets::Minutes, 3>;
using markets::Problem;
using nlohmann::json;

namespace {

// Points compared with a tolerance: percents are computed in floating point.
void expect_points(const markets::Minutes& actual, const markets::Minutes& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].first, expected[i].first) << "point " << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "point " << i;
  }
}
}  // namespace

TEST(MarketAnswers, ErrorObjectsByCode) {
  struct Case {
    const char* answer;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"status":"error","code":401,"message":"**apikey** is incorrect"})", "bad-key: Twelve Data didn't accept that key"},
      {R"({"status":"error","code":403,"message":"plan"})", "bad-key: Twelve Data didn't accept that key"},
      {R"({"status":"error","code":429,"message":"slow down"})",
       "limit: the free Twelve Data allowance is used up for now; it refills soon"},
      {R"({"status":"error","code":500,"message":"boom"})", "other: boom"},
      {R"({"status":"error","code":"401","message":"boom"})", "other: boom"},
      {R"({"status":"error","code":401.5,"message":"boom"})", "other: boom"},
      {R"({"status":"error"})", "other: unknown error"},
      {R"({"status":"error","message":7})", "other: unknown error"},
      {R"({"status":"ok","code":401})", std::nullopt},
      {R"({"code":401})", std::nullopt},
      {R"([{"status":"error"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = markets::error_of(json::parse(c.answer));
    ASSERT_EQ(p.has_value(), c.message.has_value()) << c.answer;
    if (p) EXPECT_EQ(p->message(), *c.message) << c.answer;
  }
  EXPECT_EQ((Problem{Problem::NoKey, {}}).message(), "no-key");
}

TEST(MarketAnswers, MinuteRowsOfTheTradingDayOnly) {
  json rows = json::array({
      {{"datetime", "2026-03-04 16:01:00"}, {"close", "1"}},   // after the close: dropped
      {{"datetime", "2026-03-04 16:00:00"}, {"close", "390"}},
      {{"datetime", "2026-03-04 15:59:00"}, {"close", 389.5}},
      {{"datetime", "2026-03-04 10:00"}, {"close", "30"}},      // without seconds
      {{"datetime", "2026-03-04 09:31:00"}, {"close", "1.5"}},
      {{"datetime", "2026-03-04 09:31:30"}, {"close", "9"}},    // same minute: the first stays
      {{"datetime", "2026-03-04 09:30:00"}, {"close", "0"}},
      {{"datetime", "2026-03-04 09:29:00"}, {"close", "-1"}},   // before the open: dropped
      {{"datetime", "2026-03-03 10:00:00"}, {"close", "2"}},    // another day
      {{"datetime", "2026-03-04T10:05:00"}, {"close", "2"}},    // no space
      {{"datetime", "2026-03-04 10:06:00"}, {"close", "n/a"}},
      {{"datetime", "2026-03-04 10:07:00"}},
      {{"datetime", 20260304}, {"close", "2"}},
      {{"datetime", "2026-03-04 +10:08:00"}, {"close", "38"}},
      {{"datetime", "2026-03-04 ten:09:00"}, {"close", "2"}},
  });
  json answer = {{"SPY", {{"values", rows}}}, {"QQQ", {{"values", json::array()}}}, {"DIA", {{"status", "ok"}}}};
  auto parsed = markets::parse_minutes(answer, "2026-03-04");
  ASSERT_TRUE(std::holds_alternative<Lists>(parsed));
  const auto& lists = std::get<Lists>(parsed);
  EXPECT_EQ(lists[0], (Minutes{{0, 0}, {1, 1.5}, {30, 30}, {38, 38}, {389, 389.5}, {390, 390}}));
  EXPECT_TRUE(lists[1].empty());
  EXPECT_TRUE(lists[2].empty());

  // Without the symbols' members, the whole answer serves each symbol; errors inside one
  // symbol's object stand for the whole answer.
  auto whole = markets::parse_minutes({{"values", rows}}, "2026-03-04");
  EXPECT_EQ(std::get<Lists>(whole)[2].size(), 6u);
  auto refused = markets::parse_minutes({{"SPY", {{"values", rows}}}, {"QQQ", {{"status", "error"}, {"code", 429}}}},
                                        "2026-03-04");
  ASSERT_TRUE(std::holds_alternative<Problem>(refused));
  EXPECT_EQ(std::get<Problem>(refused).kind, Problem::Limit);
}

TEST(MarketAnswers, MergeFoldsClosesIntoPercentPoints) {
  markets::Series s{"SPY", "S&P 500", 400, 401, 0.25, {{10, 0.5}, {30, 0.25}}};
  markets::merge(s, {{20, 404}, {30, 402}});
  expect_points(s.points, {{10, 0.5}, {20, 1.0}, {30, 0.5}});
  EXPECT_NEAR(s.change, 0.5, 1e-9);
  EXPECT_NEAR(s.last, 402, 1e-9);
  markets::merge(s, {{40, 404}});
  EXPECT_DOUBLE_EQ(s.change, 1.0);
  EXPECT_DOUBLE_EQ(s.last, 404);

  markets::Series empty{"DIA", "Dow", 350, 351, 0.2857, {}};
  markets::merge(empty, {});
  EXPECT_EQ(empty.last, 351);
}

TEST(MarketAnswers, TodayKeepsItsKeyOrderAndWritesNonFiniteNumbersAsNull) {
  markets::Today t{"2026-03-04", true, 1772600000, {{"SPY", "S&P 500", 400, 404, 1, {{0, 1}}}}};
  EXPECT_EQ(nlohmann::ordered_json(t).dump(),
            R"({"date":"2026-03-04","open":true,"fetched":1772600000,"series":[{"symbol":"SPY","name":"S&P 500",)"
            R"("previous_close":400.0,"last":404.0,"change":1.0,"points":[[0,1.0]]}]})");
  markets::Series zero{"QQQ", "Nasdaq", 0, 5, INFINITY, {{3, NAN}}};
  EXPECT_EQ(nlohmann::ordered_json(zero).dump(),
            R"({"symbol":"QQQ","name":"Nasdaq","previous_close":0.0,"last":5.0,"change":null,"points":[[3,null]]})");
}
