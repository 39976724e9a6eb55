// The real program under a private X server: its main window seen from outside, and how it ends.
#include <gtest/gtest.h>

#include <csignal>

#include "support/gui.h"
#include "support/support.h"

using namespace testsupport;

namespace {

const std::string PROGRAM = std::string(VANTU_BINARY_DIR) + "/vantu-radio";

std::map<std::string, std::string> env_for(const Xvfb& x, const TempDir& home) {
  return home_env(x.display(), home.path());
}

}  // namespace

TEST(Program, MainWindowAndClosingIt) {
  gui_environment();
  Xvfb x;
  TempDir home;
  Process p({PROGRAM}, env_for(x, home));
  unsigned long w = find_window(x.display(), "Vantu Radio");
  ASSERT_NE(w, 0u) << p.output();
  EXPECT_EQ(window_size(x.display(), w), std::make_pair(550, 232));
  std::string id = std::to_string(w);
  // Undecorated and not maximizable: Motif hints with the functions and decorations flags,
  // every function but maximize (0x1 "all but" | 0x10 maximize), no decorations.
  std::string motif = x_tool(x.display(), {"xprop", "-id", id, "_MOTIF_WM_HINTS"});
  EXPECT_NE(motif.find("= 0x3, 0x11, 0x0"), std::string::npos) << motif;
  std::string hints = x_tool(x.display(), {"xprop", "-id", id, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("minimum size: 550 by 232"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 550 by 232"), std::string::npos) << hints;
  EXPECT_NE(x_tool(x.display(), {"xprop", "-id", id, "_NET_WM_ICON"}).find("Icon (32 x 32)"), std::string::npos);

  send_delete_window(x.display(), w);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

TEST(Program, EndsWithStatusZeroOnSigterm) {
  gui_environment();
  Xvfb x;
  TempDir home;
  Process p({PROGRAM}, env_for(x, home));
  ASSERT_NE(find_window(x.display(), "Vantu Radio"), 0u) << p.output();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait_exit(), 0) << p.output();
}

TEST(Program, WithoutADisplayItCannotStart) {
  TempDir home;
  Process p({PROGRAM}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_DATA_HOME", (home / "d").string()}});
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_EQ(p.output().rfind("Vantu Radio could not start: ", 0), 0u) << p.output();
}
