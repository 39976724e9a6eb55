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

// The environment of a probe run whose main page opens the visualizer window (answering
// "opened"), in the own look with `visualizer` stored as the choice and the catalog counted
// as checked; the test adds the window's own PROBE_EVAL_visualizer.
inline std::map<std::string, std::string> opening_env(const testsupport::Xvfb& x, const testsupport::TempDir& dir,
                                                      const std::string& visualizer) {
  testsupport::write_file(dir / "data/kOrv/settings.json",
                          R"({"look":"original","visualizer":")" + visualizer + R"(","visualizersChecked":4102444800})");
  auto env = env_for(x, dir);
  env["PROBE_EVAL"] = HELPERS + "await call('open_visualizer'); return 'opened';";
  return env;
}

}  // namespace vistest
