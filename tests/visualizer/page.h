// What the visualizer window's gui tests share: the shared page helpers and the
// environment of a probe run in a test's own folder (tests/support/gui.h).
#pragma once

#include <map>
#include <string>

#include "support/gui.h"
#include "support/support.h"

namespace vistest {

inline const std::string PROBE = testsupport::probe_path();
inline const std::string HELPERS = testsupport::page_helpers();

inline std::map<std::string, std::string> env_for(const testsupport::Xvfb& x, const testsupport::TempDir& dir) {
  return testsupport::home_env(x.display(), dir.path());
}

}  // namespace vistest
