// Test entry point: isolates every test process from the user's folders before any test runs,
// and takes the process locale from the environment as GTK does at start-up.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "support/support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // --comma-locale=NAME runs the tests under the build tree's locale NAME, whose decimal
  // point must be ","; anything else fails the run instead of passing it unchecked.
  const char* comma_locale = nullptr;
  constexpr std::string_view FLAG = "--comma-locale=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, FLAG.size()) == FLAG) comma_locale = argv[i] + FLAG.size();
  }
  if (comma_locale) {
    setenv("LOCPATH", VANTU_LOCALE_DIR, 1);
    setenv("LC_ALL", comma_locale, 1);
  }
  std::setlocale(LC_ALL, "");
  if (comma_locale) {
    const char* point = std::localeconv()->decimal_point;
    if (std::strcmp(point, ",") != 0) {
      std::fprintf(stderr, "locale %s (LOCPATH %s) gives the decimal point \"%s\", not \",\"\n",
                   comma_locale, VANTU_LOCALE_DIR, point);
      return 1;
    }
  }
  const auto& root = testsupport::temp_root();
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"}) {
    auto dir = root / (std::string("env-") + var);
    std::filesystem::create_directories(dir);
    setenv(var, dir.c_str(), 1);
  }
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
