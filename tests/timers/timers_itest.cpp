// The sleep timer and the alarm over a real engine on the manual output, with the clock
// and both waits in the test's hands: `tick` runs only when a test calls it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "audio/engine.h"
#include "commands/play_station.h"
#include "commands/table.h"
#include "commands/timers.h"
#include "playback/engine_rig.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/support.h"
#include "timers/timers.h"

using audio::engine::Cmd;
using audio::engine::Status;
using nlohmann::json;
using playback_rig::eventually;
using timers::Alarm;

namespace {

// Unix time of a UTC date and time.
double utc(int year, int month, int day, int hour, int minute, int second) {
  // tm counts years from 1900 and months from 0. timegm reads the fields as UTC; mktime would
  // apply the time zone that the rig sets below.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<double>(timegm(&tm));
}

// Runs Timers without real time passing: a test assigns now_ and calls tick() itself. Timers, the
// managed engine and the rig's engine meet in one fade meter, which is how the tests see and
// overwrite the level. Commands go through table_ as the program's would, while settings_ lets a
// test read or plant the stored alarm directly.
class TimersRig : public ::testing::Test {
 protected:
  TimersRig() {
    // Local time is three hours ahead of UTC, all year.
    setenv("TZ", "LAB-3", 1);
    // tzset makes the C library take up the new TZ. In this notation the number is what must be
    // added to local time to get UTC, so -3 lies east: 03:45 UTC is 06:45 local.
    tzset();
    settings_ = std::shared_ptr<settings::Settings>(settings::Settings::load(dir_ / "kOrv" / "settings.json"));
    app_->manage(settings_);
    app_->manage(std::make_shared<audio::engine::Engine>(rig_.engine));
    timers::Clock clock;
    clock.now = [this] { return now_; };
    // The wait is recorded and returns at once. during_wait_ runs in the middle of tick(), so a
    // test can look at the level there or change the timers.
    clock.sleep = [this](std::chrono::milliseconds d) {
      waits_.push_back(d);
      if (during_wait_) during_wait_();
    };
    timers_ = std::make_shared<timers::Timers>(app_, clock);
    app_->manage(timers_);
    commands::register_timer_commands(table_);
    (*rig_.files)["/music/a.flac"] = {48000 * 600, 0.25f, 600.0};
  }
  // TZ belongs to the whole process, so it is removed again, and tzset is needed for the C library
  // to notice before the next test.
  ~TimersRig() override {
    unsetenv("TZ");
    tzset();
  }

  // This is attenuation, not volume: 0 is full level and 1 is silence.
  float fade() { return rig_.engine.shared()->meters->fade.load(); }
  // Starts the file and renders until it plays.
  void play_file() {
    // The output is manual, so the engine gets to Playing only while the test renders. A failed
    // ASSERT leaves just this helper; the calling test goes on.
    rig_.engine.send(Cmd{Cmd::Replace{{playlist::model::Song::file("/music/a.flac")}, 0}});
    ASSERT_TRUE(rig_.render_until([&] { return rig_.snap().status == Status::Playing; }));
  }
  std::vector<json> timer_events() {
    std::vector<json> out;
    for (auto& [name, payload] : app_->events())
      if (name == "timers") out.push_back(payload);
    return out;
  }
  commands::Answer call(const std::string& name, json args = json::object()) {
    return app_->call(table_, name, std::move(args));
  }
  // Writes the setting directly, past alarm_set and its check of the time. Timers finds the alarm
  // at its next tick.
  void store_alarm(const Alarm& a) { ASSERT_FALSE(settings_->set("alarm", json(a))); }

  // Members are destroyed in reverse order, so with dir_ first the folder outlives the settings
  // that are kept in it.
  testsupport::TempDir dir_;
  playback_rig::Rig rig_;
  std::shared_ptr<testsupport::FakeApp> app_ = testsupport::FakeApp::create();
  std::shared_ptr<settings::Settings> settings_;
  std::shared_ptr<timers::Timers> timers_;
  commands::Table table_;
  // 04:00 local time. timegm takes no notice of TZ, so the value is right although it is computed
  // before the constructor sets the zone.
  double now_ = utc(2026, 3, 4, 1, 0, 0);
  std::vector<std::chrono::milliseconds> waits_;
  std::function<void()> during_wait_;
};

}  // namespace

TEST_F(TimersRig, SleepFadesOverTheLastMinuteThenStops) {
  play_file();
  auto a = call("sleep_set", {{"minutes", 1.5}});
  ASSERT_FALSE(a.is_error()) << a.error;
  ASSERT_EQ(timer_events().size(), 1u);
  // The command takes minutes, the event gives seconds: 1.5 minutes are 90.
  EXPECT_EQ(timer_events()[0]["sleep_left"], 90.0);

  // The attenuation is 1 − left / 60 within the last minute. At 30 s exactly 60 s are left, so it
  // is still 0; at 60 s there are 30 left, giving 0.5; at 75 s there are 15 left, giving 0.75.
  struct Step {
    double at;
    float fade;
  } steps[] = {{0, 0.0f}, {30, 0.0f}, {60, 0.5f}, {75, 0.75f}};
  double start = now_;
  for (const auto& s : steps) {
    now_ = start + s.at;
    timers_->tick();
    EXPECT_FLOAT_EQ(fade(), s.fade) << "after " << s.at << " s";
  }
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(rig_.snap().status, Status::Playing);
  // Fading ticks announce nothing: the single event is still the one from sleep_set.
  EXPECT_EQ(timer_events().size(), 1u);

  // At the deadline: silent, stopped, then full level again after the wait.
  float during = -1;
  // Samples the level inside the wait. Silence has to be set before it and full level restored
  // only after it, or the end of the music would be heard at full level.
  during_wait_ = [&] { during = fade(); };
  now_ = start + 90;
  timers_->tick();
  EXPECT_EQ(during, 1.0f);
  ASSERT_EQ(waits_.size(), 1u);
  EXPECT_EQ(waits_[0], std::chrono::milliseconds(400));
  EXPECT_EQ(fade(), 0.0f);
  // The stop is a command to the engine, so the snapshot shows it a little later and has to be
  // polled.
  EXPECT_TRUE(eventually([&] { return rig_.snap().status == Status::Stopped; }));
  auto events = timer_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["sleep_left"], nullptr);
  EXPECT_EQ(call("timers_state").value["sleep_left"], nullptr);

  // Off for good: later ticks touch nothing.
  now_ += 10;
  timers_->tick();
  EXPECT_EQ(waits_.size(), 1u);
  EXPECT_EQ(timer_events().size(), 2u);
}

TEST_F(TimersRig, ClearingWhileFadingRestoresFullLevelAtOnce) {
  ASSERT_FALSE(call("sleep_set", {{"minutes", 1}}).is_error());
  // 45 of the 60 seconds are gone, which leaves 15 and gives 1 − 15 / 60 = 0.75.
  now_ += 45;
  timers_->tick();
  EXPECT_FLOAT_EQ(fade(), 0.75f);
  // Clearing has to write the 0 itself. A tick without a sleep timer or a ramp leaves the meter
  // alone, so the music would otherwise stay attenuated.
  auto a = call("sleep_set", {{"minutes", nullptr}});
  ASSERT_FALSE(a.is_error()) << a.error;
  EXPECT_EQ(fade(), 0.0f);
  EXPECT_EQ(timer_events().back()["sleep_left"], nullptr);
  // This is past the old deadline. No wait was recorded, so the cleared timer did not go through
  // its stop.
  now_ += 60;
  timers_->tick();
  EXPECT_EQ(fade(), 0.0f);
  EXPECT_TRUE(waits_.empty());
}

TEST_F(TimersRig, SleepTimeSetDuringTheStopsWaitIsKept) {
  // Zero minutes is a deadline already reached, so the very next tick stops the music.
  ASSERT_FALSE(call("sleep_set", {{"minutes", 0}}).is_error());
  // set_sleep is called from within tick(), so tick() must not hold a non-recursive lock that
  // set_sleep needs while it waits. The old deadline must also be gone before the wait, because
  // clearing it afterwards would wipe out the new one.
  during_wait_ = [&] { timers_->set_sleep(5); };
  timers_->tick();
  ASSERT_EQ(waits_.size(), 1u);
  auto left = timers_->state().sleep_left;
  ASSERT_TRUE(left);
  // The clock has not moved since the timer was set, so all 5 × 60 seconds are left.
  EXPECT_DOUBLE_EQ(*left, 300.0);
}

TEST_F(TimersRig, OneTimeAlarmStartsTheQueueSilentFadesInAndTurnsItselfOff) {
  // A queue that is stopped.
  play_file();
  rig_.engine.send(Cmd{Cmd::Stop{}});
  ASSERT_TRUE(eventually([&] { return rig_.snap().status == Status::Stopped; }));
  store_alarm({true, "06:45", false, std::nullopt});

  now_ = utc(2026, 3, 4, 3, 44, 59);  // 06:44:59 local
  timers_->tick();
  EXPECT_EQ(fade(), 0.0f);
  EXPECT_EQ(rig_.snap().status, Status::Stopped);

  testing::internal::CaptureStderr();
  now_ = utc(2026, 3, 4, 3, 45, 0);
  timers_->tick();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("alarm: waking up\n"), std::string::npos);
  // Checked before anything is rendered: the level is already silent when playback starts, so no
  // sound comes out ahead of the ramp.
  EXPECT_EQ(fade(), 1.0f);
  EXPECT_TRUE(rig_.render_until([&] { return rig_.snap().status == Status::Playing; }));

  // Stored off, announced.
  json stored = settings_->get("alarm");
  EXPECT_EQ(stored["on"], false);
  EXPECT_EQ(stored["time"], "06:45");
  auto events = timer_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["alarm"]["on"], false);

  // The ramp: (t / 60)² of gain, so 1 − that of attenuation; off after a minute.
  double fired = now_;
  // At 30 s the gain is 0.5² = 0.25, which leaves 0.75 of attenuation; at 45 s it is 0.75² =
  // 0.5625.
  struct Step {
    double at;
    float fade;
  } steps[] = {{30, 0.75f}, {45, 1 - 0.5625f}, {60, 0.0f}};
  for (const auto& s : steps) {
    now_ = fired + s.at;
    timers_->tick();
    EXPECT_FLOAT_EQ(fade(), s.fade) << "after " << s.at << " s";
  }
  // 0.3 is a marker that neither timer would write at this moment. It survives the tick only if
  // the tick leaves the meter untouched.
  rig_.engine.shared()->meters->fade.store(0.3f);
  now_ = fired + 70;
  timers_->tick();
  EXPECT_EQ(fade(), 0.3f);  // the ramp has ended
}

TEST_F(TimersRig, RampLeavesTheAttenuationToARunningSleepTimer) {
  store_alarm({true, "4:00", true, std::nullopt});
  now_ = utc(2026, 3, 4, 1, 0, 0);  // 04:00 local
  timers_->tick();
  EXPECT_EQ(fade(), 1.0f);
  // Ten minutes is far from its last minute, so the sleep timer's own level is 0. With both
  // running, that value wins over the ramp.
  timers_->set_sleep(10);
  now_ += 30;
  timers_->tick();
  EXPECT_EQ(fade(), 0.0f);  // the sleep timer's level, not the ramp's 0.75
  // The ramp still ends after its minute: with the sleep timer gone it writes nothing.
  now_ += 31;
  timers_->tick();
  // The timer is cleared before the marker is stored because clearing may write the meter too. The
  // ramp had to end in the tick before, 61 s after the alarm, while the sleep timer still owned
  // the level.
  timers_->set_sleep(std::nullopt);
  rig_.engine.shared()->meters->fade.store(0.3f);
  now_ += 1;
  timers_->tick();
  EXPECT_EQ(fade(), 0.3f);
}

TEST_F(TimersRig, DailyAlarmFiresOncePerLocalDateAndClearsTheSleepTimer) {
  store_alarm({true, "06:45", true, std::nullopt});
  now_ = utc(2026, 3, 4, 3, 45, 1);
  timers_->set_sleep(120);
  // Counted after set_sleep, so that its own event is left out. The lambda holds before by
  // reference, so assigning it again below restarts the count.
  size_t before = timer_events().size();
  auto firings = [&] { return timer_events().size() - before; };

  timers_->tick();
  EXPECT_EQ(firings(), 1u);
  EXPECT_EQ(timers_->state().sleep_left, std::nullopt);
  now_ = utc(2026, 3, 4, 3, 45, 40);  // same minute, after the user stopped it
  timers_->tick();
  EXPECT_EQ(firings(), 1u);

  // Setting it again does not forget the date it fired on.
  ASSERT_FALSE(call("alarm_set", {{"alarm", json(Alarm{true, "06:50", true, std::nullopt})}}).is_error());
  before = timer_events().size();
  now_ = utc(2026, 3, 4, 3, 50, 0);
  timers_->tick();
  EXPECT_EQ(firings(), 0u);

  // The next local day it fires again, and stays on.
  now_ = utc(2026, 3, 5, 3, 50, 0);
  timers_->tick();
  EXPECT_EQ(firings(), 1u);
  EXPECT_EQ(settings_->get("alarm")["on"], true);
  EXPECT_EQ(timer_events().back()["alarm"]["time"], "06:50");
}

TEST_F(TimersRig, AlarmWhilePlayingDipsAndFadesInWithoutRestarting) {
  play_file();
  // The id is compared after the alarm: were the song started again as a new entry, the id would
  // differ while the status might still read Playing.
  uint64_t current = rig_.snap().id;
  store_alarm({true, "04:00", true, std::nullopt});
  now_ = utc(2026, 3, 4, 1, 0, 0);
  timers_->tick();
  EXPECT_EQ(fade(), 1.0f);
  rig_.render();
  EXPECT_EQ(rig_.snap().status, Status::Playing);
  EXPECT_EQ(rig_.snap().id, current);
  now_ += 30;
  timers_->tick();
  EXPECT_FLOAT_EQ(fade(), 0.75f);
}

TEST_F(TimersRig, AlarmWithAStationPlaysACopyOfIt) {
  // A loopback address, so no outside network is needed. The test looks at the queue and at
  // Connecting, and never needs the stream to play.
  auto station = radio::browser_api::Station::manual("http://127.0.0.1:9/wake", "Wake FM");
  store_alarm({true, "04:00", false, station});
  // Half a minute late: the alarm fires anywhere within its minute, not just on the first second.
  now_ = utc(2026, 3, 4, 1, 0, 30);
  timers_->tick();
  ASSERT_TRUE(eventually([&] {
    return rig_.engine.queue([](const auto& q) {
      return q.entries.size() == 1 && q.entries[0].song.location() == "http://127.0.0.1:9/wake";
    });
  }));
  EXPECT_EQ(rig_.snap().status, Status::Connecting);
  {
    // CURRENT_STATION is shared by the whole process, so its mutex is held for as long as the
    // station is read.
    std::lock_guard hold(commands::CURRENT_STATION.mutex);
    ASSERT_TRUE(commands::CURRENT_STATION.station);
    EXPECT_EQ(*commands::CURRENT_STATION.station, station);
  }
  json stored = settings_->get("alarm");
  EXPECT_EQ(stored["on"], false);
  // Switching a one-time alarm off keeps its station along with its time.
  EXPECT_EQ(stored["station"]["name"], "Wake FM");
}

TEST_F(TimersRig, SleepMinutesOutsideADayAreRefused) {
  struct Case {
    json minutes;
    // Both ends count as allowed: 0 and 1440, which is 24 × 60. A value just below zero is
    // refused, not rounded up to 0. The null stands last among the accepted ones, so a refused
    // value that got through would show in sleep_left afterwards.
    bool ok;
  } cases[] = {{1440, true}, {0, true}, {nullptr, true}, {1440.5, false}, {-1, false}, {-0.001, false}};
  for (const auto& c : cases) {
    auto a = call("sleep_set", {{"minutes", c.minutes}});
    if (c.ok) {
      EXPECT_FALSE(a.is_error()) << c.minutes << ": " << a.error;
    } else {
      EXPECT_EQ(a.error, "Pick a time up to a day.") << c.minutes;
    }
  }
  // A refused value changed nothing: the last accepted one (null) stands.
  EXPECT_EQ(timers_->state().sleep_left, std::nullopt);
  ASSERT_FALSE(call("sleep_set", {{"minutes", 1440}}).is_error());
  EXPECT_DOUBLE_EQ(*timers_->state().sleep_left, 86400.0);
}

TEST_F(TimersRig, AlarmSetChecksTheTimeOnlyWhenOn) {
  auto off = call("alarm_set", {{"alarm", {{"on", false}, {"time", "breakfast"}}}});
  ASSERT_FALSE(off.is_error()) << off.error;
  // The unreadable time is stored as typed, and the keys that were not sent are filled in with
  // their defaults.
  EXPECT_EQ(settings_->get("alarm"), json::parse(R"({"on":false,"time":"breakfast","daily":false,"station":null})"));
  EXPECT_EQ(timer_events().size(), 1u);

  auto on = call("alarm_set", {{"alarm", {{"on", true}, {"time", "breakfast"}}}});
  EXPECT_EQ(on.error, "Set a time like 07:30 for the alarm.");
  // A refusal comes before both steps: the setting keeps the earlier alarm and no second event
  // goes out.
  EXPECT_EQ(settings_->get("alarm")["time"], "breakfast");
  EXPECT_EQ(timer_events().size(), 1u);

  auto good = call("alarm_set", {{"alarm", {{"on", true}, {"time", " 7:05 "}, {"daily", true}}}});
  ASSERT_FALSE(good.is_error()) << good.error;
  auto state = call("timers_state");
  // wire is the text of the answer, so key order counts here. The time keeps its spaces; they are
  // ignored only when the hour and minute are read.
  EXPECT_EQ(state.wire, R"({"sleep_left":null,"alarm":{"on":true,"time":" 7:05 ","daily":true,"station":null}})");
}

TEST(TimersSettings, AlarmThatCannotBeSavedIsNotAnnounced) {
  testsupport::TempDir dir;
  // A plain file stands where the settings' folder should be, so loading works but saving fails.
  // Error 20 on Linux is ENOTDIR.
  testsupport::write_file(dir / "file", "x");
  auto app = testsupport::FakeApp::create();
  app->manage(std::shared_ptr<settings::Settings>(settings::Settings::load(dir / "file" / "settings.json")));
  auto t = std::make_shared<timers::Timers>(app);
  app->manage(t);
  commands::Table table;
  commands::register_timer_commands(table);
  auto a = app->call(table, "alarm_set", {{"alarm", {{"on", true}, {"time", "07:30"}}}});
  EXPECT_EQ(a.error.rfind("could not save settings: ", 0), 0u) << a.error;
  EXPECT_NE(a.error.find("os error 20"), std::string::npos) << a.error;
  // Saving has to come before announcing, or listeners would be shown an alarm that was never
  // stored.
  EXPECT_TRUE(app->events().empty());
}
