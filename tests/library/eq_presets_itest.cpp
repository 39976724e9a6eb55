// The stored EQ presets against a real database file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/eq.h"
#include "library/db.h"
#include "support/support.h"

using audio::eq::Preset;
using library::db::Db;

namespace {

// All bands but the first are set to zero, so a test names just the values it cares about and two
// presets built from the same arguments compare equal.
Preset preset(std::string name, float preamp = 0, float band0 = 0) {
  Preset p;
  p.name = std::move(name);
  p.preamp = preamp;
  p.bands.fill(0);
  p.bands[0] = band0;
  return p;
}

std::vector<std::string> names(const std::vector<Preset>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.name);
  return out;
}

struct DbEqPresets : testing::Test {
  // Members are destroyed in reverse order, so the database connection closes before its folder
  // goes.
  testsupport::TempDir dir;
  Db db = Db::open(dir / "korv.db");
};

}  // namespace

TEST_F(DbEqPresets, NamesAreTrimmedAndUniqueIgnoringCase) {
  db.save_eq_preset(preset("Rock ", 1));
  // This matches the first row once the space and the case are ignored, so it replaces it: one row
  // is left, with the later spelling and the later preamp.
  db.save_eq_preset(preset("ROCK", 2));
  auto all = db.eq_presets();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "ROCK");
  EXPECT_EQ(all[0].preamp, 2);
  try {
    db.save_eq_preset(preset(" \t "));
    ADD_FAILURE() << "blank name accepted";
  } catch (const library::db::Error& e) {
    EXPECT_STREQ(e.what(), "Give the preset a name");
  }
  db.delete_eq_preset("rock");
  db.delete_eq_preset("nothing");
  EXPECT_TRUE(db.eq_presets().empty());
}

TEST_F(DbEqPresets, ListedByNameIgnoringCaseWithValuesExact) {
  Preset cherry = preset("cherry", 1.5f, 8.2f);
  // Values such as -11.9 have no exact binary form, so the equality below fails if storing them as
  // text loses even one bit.
  for (size_t i = 1; i < audio::eq::BANDS; ++i) cherry.bands[i] = -12.0f + 0.1f * float(i);
  db.save_eq_preset(cherry);
  db.save_eq_preset(preset("Banana"));
  db.save_eq_preset(preset("apple"));
  auto all = db.eq_presets();
  // Plain byte order would put "Banana" first, since capitals sort before small letters.
  EXPECT_EQ(names(all), (std::vector<std::string>{"apple", "Banana", "cherry"}));
  EXPECT_EQ(all[2], cherry);  // preamp, every band, builtin false
  EXPECT_FALSE(all[2].builtin);

  // The bands are one compact array of the shortest float texts.
  auto s = db.connection().prepare("SELECT bands FROM eq_presets WHERE name = 'apple'");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.bytes(0), "[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0]");
}

TEST_F(DbEqPresets, UnreadableRowsAreLeftOut) {
  db.save_eq_preset(preset("good"));
  db.save_eq_preset(preset("nan", 0, std::numeric_limits<float>::quiet_NaN()));  // stored as null
  // Direct SQL gets past the checks of save_eq_preset. Only 'ints' is readable here: it has ten
  // numbers, and whole numbers count as floats.
  db.connection().exec(
      "INSERT INTO eq_presets VALUES ('nine', 0, '[1,2,3,4,5,6,7,8,9]');"
      "INSERT INTO eq_presets VALUES ('notjson', 0, 'bands');"
      "INSERT INTO eq_presets VALUES ('textpreamp', 'loud', '[0,0,0,0,0,0,0,0,0,0]');"
      "INSERT INTO eq_presets VALUES ('ints', 3, '[1,2,3,4,5,6,7,8,9,10]');");
  auto all = db.eq_presets();
  EXPECT_EQ(names(all), (std::vector<std::string>{"good", "ints"}));
  EXPECT_EQ(all[1].preamp, 3);
  EXPECT_EQ(all[1].bands[9], 10);
}
