// Test entry point: isolates every test process from the user's folders before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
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
