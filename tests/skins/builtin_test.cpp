// The built-in skin the build draws, read the way the program reads it at start-up, and
// the resource folder the program finds beside its executable.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/resources.h"
#include "library/art_image.h"
#include "skins/skins.h"
#include "support/support.h"

namespace fs = std::filesystem;

TEST(BuiltInSkin, TheBuildsResourceFolderHoldsAWholeSkin) {
  // Depends on the build having put its resource folder beside the binaries; without it the test
  // stops at the next line.
  const auto resources = korv_lib::resource_folder_beside(VANTU_BINARY_DIR);
  ASSERT_TRUE(resources);
  // An empty user folder, so that no installed skin can supply the parts asked for below.
  testsupport::TempDir user;
  skins::Skins skins(*resources / "skins" / "korv-default", user.path());
  size_t bitmaps = 0;
  for (const auto& [name, bytes] : skins.builtin()) {
    // The map also holds the text parts, which are no pictures and must not enter the count.
    if (name.ends_with(".txt")) continue;
    ++bitmaps;
    EXPECT_TRUE(library::art::decode(bytes)) << name;
  }
  EXPECT_EQ(bitmaps, 13u);
  EXPECT_FALSE(skins.file("nums_ex"));
  EXPECT_FALSE(skins.file("eq_ex"));
  auto main = library::art::decode(*skins.file("main.bmp"));
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 275u);
  EXPECT_EQ(main->height, 116u);
  const auto state = skins.state();
  EXPECT_EQ(state.vis.size(), 24u);
  EXPECT_EQ(state.colors.normal, "#57E544");
  // Differing from the defaults shows that the skin's own pledit.txt was read.
  EXPECT_NE(state.colors, skins::Colors{});
}

TEST(ResourceFolder, BesideTheExecutableOrInItsShareFolder) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "build" / "resources");
  fs::create_directories(dir / "usr" / "bin");
  fs::create_directories(dir / "usr" / "share" / "vantu-radio");
  fs::create_directories(dir / "bare" / "bin");
  // Three layouts: a folder named resources beside the binaries, a shared folder one level up, and
  // neither, which gives no value. The shared case has to be asked before usr/bin gets its own
  // resources folder below, which changes its answer.
  EXPECT_EQ(korv_lib::resource_folder_beside(dir / "build"), dir / "build" / "resources");
  EXPECT_EQ(korv_lib::resource_folder_beside(dir / "usr" / "bin"), dir / "usr" / "share" / "vantu-radio");
  EXPECT_EQ(korv_lib::resource_folder_beside(dir / "bare" / "bin"), std::nullopt);
  // The folder beside wins over the shared one.
  fs::create_directories(dir / "usr" / "bin" / "resources");
  EXPECT_EQ(korv_lib::resource_folder_beside(dir / "usr" / "bin"), dir / "usr" / "bin" / "resources");
}
