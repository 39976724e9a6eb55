/*
 * Checks how start-up reads the test volume and picks a link, first as plain functions and then
 * through the whole setup step. A volume text must be a number from end to end, whatever the
 * locale, and any number is passed on, even one out of range. Setup then limits it to 0 to 1 for
 * the engine, or keeps the default when the text is refused.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "audio/engine.h"
#include "lib/setup.h"
#include "lib/startup.h"
#include "support/fake_app.h"
#include "support/support.h"

using korv_lib::parse_test_volume;
using korv_lib::pick_link;

TEST(TestVolume, WholeTextAsNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  // An empty want means the text is refused. Out-of-range exponents are not refused: "1e-60"
  // becomes 0 and "1e60" becomes infinity.
  struct Case {
    const char* text;
    std::optional<float> want;
  } cases[] = {
      {"0.25", 0.25f}, {"1.5", 1.5f},   {"-2", -2.0f},        {"inf", inf},
      {"-inf", -inf},  {"+0.5", 0.5f},  {"1e-60", 0.0f},      {"1e60", inf},
      {" 0.25", {}},   {"0.25 ", {}},   {"0,25", {}},         {"abc", {}},
      {"nan", {}},     {"-nan", {}},    {"", {}},             {"+", {}},
      {"+-1", {}},     {"--1", {}},     {"0.25x", {}},        {"0x1p-2", {}},
  };
  for (const auto& c : cases) {
    auto got = parse_test_volume(c.text);
    // This stops the test on a mismatch, so the values are compared only when both exist.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << '"' << c.text << '"';
    if (got) {
      EXPECT_EQ(*got, *c.want) << '"' << c.text << '"';
    }
  }
}

TEST(TestVolume, IgnoresTheLocale) {
  // The build tree's decimal-comma locale must not change what is read.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A copy is needed because the next setlocale call may overwrite the text that old points to.
  std::string saved = old ? old : "C";
  // The C library looks here for locale files, so it has to be set before the switch to de_DE.
  setenv("LOCPATH", VANTU_LOCALE_DIR, 1);
  ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(parse_test_volume("0.25"), 0.25f);
  EXPECT_FALSE(parse_test_volume("0,25"));
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// Only the path counts: "?/s/1" and "#/s/1" lie in the query and fragment, and "%73" is not
// decoded to s. Any scheme will do.
TEST(LinkPicking, FirstWhosePathBeginsSlashS) {
  struct Case {
    std::vector<std::string> links;
    std::optional<std::string> want;
  } cases[] = {
      {{"vantu-radio://open/x", "vantu-radio://open/s/abc?x=1#f", "vantu-radio://open/s/def"},
       "vantu-radio://open/s/abc?x=1#f"},
      {{"https://radio.example/s/"}, "https://radio.example/s/"},
      {{"vantu-radio:/s/42"}, "vantu-radio:/s/42"},
      {{"https://radio.example/s"}, {}},
      {{"https://radio.example/S/1"}, {}},
      {{"https://radio.example/sx/1"}, {}},
      {{"https://radio.example/%73/1"}, {}},
      {{"https://radio.example?/s/1"}, {}},
      {{"https://radio.example#/s/1"}, {}},
      {{"https://radio.example"}, {}},
      {{"/s/1"}, {}},  // no scheme: not an address
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_link(c.links), c.want) << (c.links.empty() ? "(none)" : c.links[0]);
  }
}

TEST(TestVolume, TheSetupStepAppliesItToTheEngine) {
  // No sound server is needed (nor touched) for the volume.
  testsupport::TempDir dir;
  // The socket named here does not exist, so no running sound server can be reached.
  setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
  struct Case {
    const char* text;  // nothing: not set
    float volume;
  } cases[] = {{"0.25", 0.25f}, {"1.5", 1.0f}, {"inf", 1.0f}, {"-2", 0.0f},
               {" 0.25", 0.7f}, {"nan", 0.7f},  {"abc", 0.7f}, {nullptr, 0.7f}};
  for (const auto& c : cases) {
    if (c.text) {
      setenv("VANTU_TEST_VOLUME", c.text, 1);
    } else {
      // The variable outlives each round, so the unset case must remove what the case before it
      // left.
      unsetenv("VANTU_TEST_VOLUME");
    }
    auto app = testsupport::FakeApp::create();
    ASSERT_TRUE(korv_lib::setup(*app));
    auto engine = app->state<audio::engine::Engine>();
    ASSERT_TRUE(engine);
    // The volume is read under the engine's own lock. Being declared last, the guard unlocks
    // before the engine pointer and the app are destroyed.
    std::lock_guard<std::mutex> hold(engine->shared()->state_lock);
    EXPECT_FLOAT_EQ(engine->shared()->state.volume, c.volume) << (c.text ? c.text : "(unset)");
  }
  unsetenv("VANTU_TEST_VOLUME");
}
