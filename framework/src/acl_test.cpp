// The permission authority on its own: the table faults that building refuses, families only
// the native side drives, denials over grants, and remote pages.
#include "framework/acl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace framework {
namespace {

// The grant is refused by build() itself, before any check() could be asked, and the error names
// the family so the bad entry can be found.
TEST(Acl, NativeDrivenFamiliesCannotBeGranted) {
  const std::string_view app[] = {"storage_save"};
  const GrantEntry grants[] = {{"plugin:updater|install", "settings"}};
  const auto built = PermissionAuthority::build(app, grants);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("updater"), std::string::npos);
}

TEST(Acl, RemotePagesGetNothing) {
  const std::string_view app[] = {"storage_save"};
  const GrantEntry grants[] = {{"storage_save", "main"}};
  const auto built = PermissionAuthority::build(app, grants);
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(built->check("storage_save", "main", OriginKind::local));
  // Same command and window as the local check above, so only the origin kind can cause the
  // refusal.
  const auto refused = built->check("storage_save", "main", OriginKind::remote);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command storage_save not allowed by ACL");
}

TEST(Acl, BuildRefusesTableFaults) {
  const std::string_view app[] = {"storage_save", "storage_load"};
  // True when build() returned an error instead of an authority; the reason is not compared here.
  const auto refused = [&](std::vector<GrantEntry> grants) { return !PermissionAuthority::build(app, grants); };
  EXPECT_TRUE(refused({{"storage_page", "main"}}));                            // no such permission
  EXPECT_TRUE(refused({{"storage_save", "main"}, {"storage_save", "main"}}));  // twice
  EXPECT_TRUE(refused({{"plugin:nothing|x", "main"}}));                        // unknown family
  EXPECT_TRUE(refused({{"plugin:window|fly", "main"}}));                       // unknown family command
  EXPECT_TRUE(refused({{"storage_save", ""}}));
  // What must be unique is the pair of command and window: storage_save may go to both main and
  // settings, while the same pair twice is refused above.
  EXPECT_FALSE(refused({{"storage_save", "main"}, {"storage_save", "settings"}, {"plugin:window|minimize", "main"}}));

  // Repeated application commands are tolerated, unlike repeated grants.
  const std::string_view repeated[] = {"storage_save", "storage_save"};
  EXPECT_FALSE(PermissionAuthority::build(repeated, {}));
}

TEST(Acl, DenialsWinOverGrants) {
  const std::string_view app[] = {"storage_save"};
  const GrantEntry grants[] = {{"storage_save", "main"}, {"storage_save", "lab"}};
  // Only lab is denied, so the grant of the same command to main has to survive.
  const GrantEntry denials[] = {{"storage_save", "lab"}};
  const auto built = PermissionAuthority::build(app, grants, denials);
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(built->check("storage_save", "main", OriginKind::local));
  const auto refused = built->check("storage_save", "lab", OriginKind::local);
  ASSERT_FALSE(refused);
  // A denial reads exactly like a missing grant or a remote page, so the caller does not learn
  // which rule refused it.
  EXPECT_EQ(refused.error(), "Command storage_save not allowed by ACL");
}

}  // namespace
}  // namespace framework
