/*
 * Checks the permission table as a match on two exact names, one of six window labels and one
 * operation. For each label it probes a few granted and a few withheld operations, then runs the
 * whole granted list against near-miss labels.
 */
#include <gtest/gtest.h>

#include "commands/acl.h"

using commands::acl::allowed;

TEST(Acl, GrantsByLabel) {
  // The exact size makes a lone added or dropped grant fail here, even one that no probe below
  // names.
  EXPECT_EQ(commands::acl::granted().size(), 107u);
  for (const char* label : {"main", "eq", "playlist", "library", "radio", "visualizer"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(allowed(label, "plugin:window|set_fullscreen"));
    EXPECT_TRUE(allowed(label, "plugin:window|is_fullscreen"));
    EXPECT_TRUE(allowed(label, "plugin:event|listen"));
    EXPECT_TRUE(allowed(label, "plugin:dialog|open"));
    EXPECT_TRUE(allowed(label, "plugin:menu|popup"));
    // Moving, resizing, maximizing and creating windows belong to the back end.
    for (const char* op : {"plugin:window|maximize", "plugin:window|set_position", "plugin:window|set_size",
                           "plugin:window|show", "plugin:webview|create_webview_window", "plugin:shell|open"})
      EXPECT_FALSE(allowed(label, op)) << op;
  }
  // Exact labels only; anything else is refused every operation.
  for (const char* label : {"", "Main", "tv", "main2", "eq*"})
    for (const auto& op : commands::acl::granted()) EXPECT_FALSE(allowed(label, op)) << label << " " << op;
  EXPECT_EQ(commands::acl::refusal("plugin:window|maximize"), "Command plugin:window|maximize not allowed by ACL");
}
