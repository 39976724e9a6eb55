// The alarm record: its time of day and its JSON forms.
#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "settings/settings.h"
#include "support/support.h"
#include "timers/timers.h"

using nlohmann::json;
using timers::Alarm;

// White space at the ends is dropped, Unicode spaces too, but not around the colon, and each part
// may carry a plus sign. 4294967296 is 2^32, one more than uint32_t holds, so it must be refused
// and not wrap round to hour 0.
TEST(Alarm, HourMinuteParsesHoursAndMinutesOnly) {
  using HM = std::optional<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* time;
    HM expected;
  } cases[] = {
      {" 7:05 ", HM{{7, 5}}},   {"+7:+05", HM{{7, 5}}},  {"07:30", HM{{7, 30}}}, {"0:0", HM{{0, 0}}},
      {"23:59", HM{{23, 59}}},  {"07:30:00", {}},        {"24:00", {}},         {"7:60", {}},
      {"-1:00", {}},            {"", {}},                {"7:", {}},            {":30", {}},
      {"4294967296:00", {}},    {"730", {}},             {"+:30", {}},          {"7 :3 0", {}},
      {"\u00a07:30\u2003", HM{{7, 30}}},
  };
  for (const auto& c : cases) {
    Alarm a;
    a.time = c.time;
    EXPECT_EQ(a.hour_minute(), c.expected) << '"' << c.time << '"';
  }
}

TEST(Alarm, JsonKeepsItsKeyOrderAndReadsEveryKeyAsOptional) {
  auto station = radio::browser_api::Station::manual("https://radio.example/live", "Morning");
  Alarm full{true, "06:45", true, station};
  // ordered_json keeps the order in which keys are written; plain json would sort them. The
  // station's id goes on after "manual-", so rfind at position 0 compares the beginning alone.
  nlohmann::ordered_json written(full);
  EXPECT_EQ(written.dump().rfind(R"({"on":true,"time":"06:45","daily":true,"station":{"stationuuid":"manual-)", 0), 0u)
      << written.dump();
  EXPECT_EQ(timers::alarm_from_json(json::parse(written.dump())), full);
  EXPECT_EQ(nlohmann::ordered_json(Alarm{}).dump(), R"({"on":false,"time":"","daily":false,"station":null})");

  // A missing key takes its value from Alarm{}, an unknown one such as "snooze" is skipped, and a
  // null station means none.
  EXPECT_EQ(timers::alarm_from_json(json::object()), Alarm{});
  EXPECT_EQ(timers::alarm_from_json(json::parse(R"({"time":"5:00","station":null,"snooze":3})")),
            (Alarm{false, "5:00", false, std::nullopt}));
  // Optional does not mean loose: a key that is present must have its own type, and null is
  // accepted for the station but not for "on".
  for (const char* bad : {R"({"on":"yes"})", R"({"on":null})", R"({"time":730})", R"({"daily":1})",
                          R"({"station":"Morning"})", R"([])"}) {
    EXPECT_THROW(timers::alarm_from_json(json::parse(bad)), commands::ArgError) << bad;
  }
}

TEST(Alarm, UnreadableSettingCountsAsTheDefaultAlarm) {
  testsupport::TempDir dir;
  auto app = testsupport::FakeApp::create();
  auto settings = std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "settings.json"));
  app->manage(settings);
  timers::Timers t(app);
  // One bad field discards the whole record: with time 7 the stored "on":true is not kept either.
  // The same Timers object answers each round, so state() has to follow the setting as it is now.
  for (json stored : {json(nullptr), json("07:30"), json::parse(R"({"on":true,"time":7})")}) {
    ASSERT_FALSE(settings->set("alarm", stored));
    EXPECT_EQ(t.state().alarm, Alarm{}) << stored;
  }
  ASSERT_FALSE(settings->set("alarm", json::parse(R"({"on":true,"time":"7:30"})")));
  EXPECT_EQ(t.state().alarm, (Alarm{true, "7:30", false, std::nullopt}));
}
