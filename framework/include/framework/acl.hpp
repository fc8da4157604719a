// The permission authority: which page, in which window and from which origin, may call which
// command. Built once from the application's command names, the framework's family manifests
// and the per-window grant sets; checked before any command reaches a handler.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "framework/families.hpp"

namespace framework {

// Local: the page was served from the application's own origin. Every other origin is remote.
enum class OriginKind { local, remote };

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct PermissionManifest {
  std::string name;
  std::vector<CommandPermission> permissions;  // ascending by identifier
  std::optional<std::vector<std::string>> default_set;

  const CommandPermission* find(std::string_view identifier) const;
};

// "storage_save" → "storage-save".
std::string dashed(std::string_view command);

// For every command N: "allow-" + dashed(N) allowing [N] and "deny-" + dashed(N) denying [N].
PermissionManifest make_command_manifest(std::string name, std::span<const std::string_view> commands,
                                         std::optional<std::vector<std::string>> default_set = std::nullopt);

// The framework's standard manifests: "core" and one per family of families.hpp.
std::vector<PermissionManifest> standard_manifests();

struct CommandGrant {
  std::string command;  // as the page sends it: an application command or "plugin:FAMILY|COMMAND"
  std::string window;   // exact label
  OriginKind origin = OriginKind::local;
};

// One line of a grant set: the page of `window` may call `command` (local origin only).
struct GrantEntry {
  std::string_view command;
  std::string_view window;
};

// "Command NAME not allowed by ACL".
std::string not_allowed_by_acl(std::string_view command);

class PermissionAuthority {
 public:
  // Fails (a fault of the build's tables) when a grant names a command without an allow
  // permission, a command of a native-only family, or the same (command, window) twice.
  // `plugin_families` adds the command families of further plugins beside the framework's.
  static tl::expected<PermissionAuthority, std::string> build(std::span<const std::string_view> app_commands,
                                                              std::span<const GrantEntry> grants,
                                                              std::span<const GrantEntry> denials = {},
                                                              std::span<const CommandFamily> plugin_families = {});

  // The grants that let this call through, or the refusal text. Never empty on success.
  tl::expected<std::vector<const CommandGrant*>, std::string> check(std::string_view command, std::string_view window,
                                                                    OriginKind origin) const;

  // The application's manifest is named "app" and comes first; then the standard manifests.
  const std::vector<PermissionManifest>& manifests() const { return manifests_; }
  const PermissionManifest* manifest(std::string_view name) const;

  // The commands granted to a window, ascending.
  std::vector<std::string> granted_to(std::string_view window) const;
  std::size_t grant_count() const;

 private:
  PermissionAuthority() = default;

  std::vector<PermissionManifest> manifests_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> grants_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
};

inline constexpr std::string_view kAppManifest = "app";

}  // namespace framework
