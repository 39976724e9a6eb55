// What the visualizer window's gui tests share: the page helpers their scripts start with
// and the environment of a probe run in a test's own folder.
#pragma once

#include <map>
#include <string>

#include "support/gui.h"
#include "support/support.h"

namespace vistest {

inline const std::string PROBE = std::string(VANTU_BINARY_DIR) + "/vantu_probe";

// Calls a command through the page's bridge events, as the bridge module does, and waits
// for a condition.
inline const std::string HELPERS = R"JS(
const call = (name, args = {}) => new Promise((resolve, reject) => {
  const id = 1e6 + Math.floor(Math.random() * 1e6);
  const on = (e) => {
    const m = JSON.parse(e.detail);
    if (m.id !== id) return;
    document.removeEventListener('vantu-bridge:reply', on);
    m.ok ? resolve(m.value) : reject(m.error);
  };
  document.addEventListener('vantu-bridge:reply', on);
  document.dispatchEvent(new CustomEvent('vantu-bridge:call', { detail: JSON.stringify({ id, name, args }) }));
});
const until = async (ok, what) => {
  for (let i = 0; i < 600; i++) {
    const v = await ok();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('waited in vain for ' + what);
};
)JS";

inline std::map<std::string, std::string> env_for(const testsupport::Xvfb& x, const testsupport::TempDir& dir) {
  return {{"DISPLAY", x.display()},
          {"XDG_DATA_HOME", (dir / "data").string()},
          {"XDG_CACHE_HOME", (dir / "cache").string()},
          {"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_RUNTIME_DIR", ""},
          {"HOME", dir.path().string()}};
}

}  // namespace vistest
