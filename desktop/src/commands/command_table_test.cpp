// The permission authority over the program's own command table: who may call what, the exact
// refusal, the set sizes per window and the manifests.
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/families.hpp"

namespace framework {
namespace {

namespace commands = quillet::commands;

// The table is built once, on first use, and the same object serves the tests in this file, so it
// stays const. A build error is recorded as a test failure before value() is reached, which puts
// the builder's own text in the log.
const PermissionAuthority& authority() {
  static const PermissionAuthority built = [] {
    auto a = commands::build_permission_authority();
    if (!a) ADD_FAILURE() << a.error();
    return std::move(a).value();
  }();
  return built;
}

// Reduces the check to yes or no and drops the refusal text; tests that care about the text call
// check() directly. The origin defaults to local, so a caller has to ask for a remote page
// explicitly.
bool allowed(std::string_view command, std::string_view window, OriginKind origin = OriginKind::local) {
  return authority().check(command, window, origin).has_value();
}

TEST(CommandTable, CallsByWindow) {
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  // Most commands appear once with a window that holds the grant and once with one that doesn't,
  // so a grant set that is too wide fails as surely as one that is too narrow. The last three rows
  // pin exact matching: an added letter, a capital or an empty name is refused even from main.
  const Case cases[] = {
      {"main", "storage_save", true},
      {"settings", "storage_save", false},
      {"search", "storage_save", false},
      {"settings", "appearance_set", true},
      {"main", "appearance_set", false},
      {"search", "search_ready", true},
      {"main", "search_ready", false},
      {"clipboard", "clipboard_use", true},
      {"main", "clipboard_use", false},
      {"preview", "preview_current", true},
      {"search", "preview_current", false},
      {"settings", "plugin:app|version", true},
      {"main", "plugin:app|version", false},
      {"preview", "plugin:window|outer_position", true},
      {"settings", "plugin:window|outer_position", false},
      {"preview", "plugin:window|minimize", true},
      {"settings", "plugin:window|minimize", true},
      {"main", "plugin:window|minimize", false},
      {"search", "plugin:window|start_dragging", true},
      {"preview", "plugin:window|start_dragging", false},
      {"settings", "system_shortcut_recording", true},
      {"main", "organization_request", true},  // the router's gate refuses it later
      {"settings", "organization_request", true},
      {"main", "plugin:event|emit", false},
      {"main", "plugin:event|emit_to", false},
      {"lab", "update_saved", false},  // a label outside the five gets nothing
      {"main", "storage_savex", false},
      {"main", "Storage_save", false},
      {"main", "", false},
  };
  for (const auto& c : cases) {
    const auto result = authority().check(c.command, c.window, OriginKind::local);
    EXPECT_EQ(result.has_value(), c.allowed) << c.window << " " << c.command;
    // error() may be read only when there is no value. If a call is wrongly admitted, the EXPECT
    // above has already reported it and this block is skipped.
    if (!c.allowed && !result) {
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
    if (result) {
      // Must be an ASSERT, since front() on an empty list is undefined. One match is expected
      // because the table holds a single line per command and window pair, and a duplicate row
      // would make it two.
      ASSERT_EQ(result->size(), 1U);
      EXPECT_EQ(result->front()->window, c.window);
      EXPECT_EQ(result->front()->command, c.command);
    }
  }
}

// Grants to all five windows are checked by name, then the totals guard against grants nobody
// meant to add. Adding a row or widening a grant set means updating the sizes here. For clipboard,
// 12 application rows and 3 framework rows (listen, unlisten, start_dragging) give 15.
TEST(CommandTable, SharedCommandsReachEveryGrantedWindowAndOnlyThose) {
  for (const auto label : commands::kWindowLabels) {
    EXPECT_TRUE(allowed("update_saved", label)) << label;
    EXPECT_TRUE(allowed("appearance_get", label)) << label;
    EXPECT_TRUE(allowed("plugin:event|listen", label)) << label;
    EXPECT_TRUE(allowed("plugin:event|unlisten", label)) << label;
  }
  // Set sizes per window, framework commands included.
  const std::pair<std::string_view, std::size_t> sizes[] = {
      {"main", 79}, {"settings", 49}, {"search", 17}, {"clipboard", 15}, {"preview", 21}};
  std::size_t total = 0;
  for (const auto& [label, size] : sizes) {
    EXPECT_EQ(authority().granted_to(label).size(), size) << label;
    total += size;
  }
  // The per-window sizes add up to 79 + 49 + 17 + 15 + 21 = 181. Comparing that with the overall
  // count would expose a grant filed under a label outside the five, which the loop above can't
  // see.
  EXPECT_EQ(authority().grant_count(), total);
}

TEST(CommandTable, RemotePagesGetNothing) {
  for (const auto label : commands::kWindowLabels) {
    // All three commands are granted to all five windows, so a refusal here can come only from the
    // remote origin and not from a missing grant.
    for (const auto command : {"update_saved", "plugin:event|listen", "appearance_get"}) {
      const auto result = authority().check(command, label, OriginKind::remote);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Command " + std::string(command) + " not allowed by ACL");
    }
  }
}

TEST(CommandTable, PermissionOnlyNamesPassFromMainOnly) {
  // Collected from the rows in table order, which is ascending by name, so the literal below must
  // be in that order too. A new row flagged permission_only fails the comparison until it is
  // listed here.
  std::vector<std::string_view> permission_only;
  for (const auto& row : commands::kCommands) {
    if (row.permission_only) permission_only.push_back(row.name);
  }
  EXPECT_EQ(permission_only, (std::vector<std::string_view>{"clipboard_history_test", "configure_test",
                                                            "lifecycle_test", "storage_fault"}));
  for (const auto name : permission_only) {
    EXPECT_TRUE(allowed(name, "main")) << name;
    for (const auto label : {"settings", "search", "clipboard", "preview"}) EXPECT_FALSE(allowed(name, label));
  }
}

// Walks the framework's own family list instead of naming commands, so a command added to a
// native-only family is covered without touching this test. A row for one in kFrameworkGrants
// would fail here.
TEST(CommandTable, NativeDrivenFamiliesAreRefusedEverywhere) {
  for (const auto& family : kCommandFamilies) {
    if (!family.native_only) continue;
    for (const auto command : family.commands) {
      // Pages address a framework command as "plugin:", the family, a bar and the command, the
      // same form as the rows of kFrameworkGrants.
      const std::string name = "plugin:" + std::string(family.family) + "|" + std::string(command);
      for (const auto label : commands::kWindowLabels) EXPECT_FALSE(allowed(name, label)) << name << " " << label;
    }
  }
}

TEST(CommandTable, ManifestsFollowTheAllowDenyRule) {
  const auto* app = authority().manifest(kAppManifest);
  ASSERT_NE(app, nullptr);
  // Permission-only rows count as well, because the manifest takes its names from the whole table
  // and not just from routed commands.
  EXPECT_EQ(app->permissions.size(), 2 * commands::kCommands.size());  // allow and deny of each
  EXPECT_FALSE(app->default_set.has_value());
  // Identifiers use hyphens where the command has underscores, while the allowed and denied lists
  // keep the command's real name. The lookup of "allow-storage_save" further down proves that the
  // mixed spelling is not accepted.
  const auto* allow = app->find("allow-storage-save");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->allowed, std::vector<std::string>{"storage_save"});
  EXPECT_TRUE(allow->denied.empty());
  const auto* deny = app->find("deny-storage-save");
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(deny->denied, std::vector<std::string>{"storage_save"});
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_NE(app->find("allow-clipboard-history-test"), nullptr);
  EXPECT_EQ(app->find("allow-storage_save"), nullptr);
  // Sorting by identifier puts the whole allow- group ahead of the deny- group.
  EXPECT_TRUE(std::is_sorted(app->permissions.begin(), app->permissions.end(),
                             [](const auto& a, const auto& b) { return a.identifier < b.identifier; }));

  const auto* core = authority().manifest("core");
  ASSERT_NE(core, nullptr);
  // Stops the test before the optional is dereferenced on the next lines.
  ASSERT_TRUE(core->default_set);
  EXPECT_EQ(core->default_set->size(), 9U);
  EXPECT_EQ(core->default_set->front(), "core:path:default");
  for (const auto name : {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                          "core:tray", "core:webview", "core:window", "autostart", "global-shortcut", "updater"}) {
    EXPECT_NE(authority().manifest(name), nullptr) << name;
  }
  EXPECT_EQ(*authority().manifest("autostart")->default_set,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  // An empty default set is different from none: this manifest has a set with nothing in it, while
  // the application's manifest has no set at all.
  EXPECT_TRUE(authority().manifest("global-shortcut")->default_set->empty());
  EXPECT_EQ(authority().manifest("updater")->default_set->size(), 4U);
  EXPECT_NE(authority().manifest("core:window")->find("allow-internal-toggle-maximize"), nullptr);
}

}  // namespace
}  // namespace framework
