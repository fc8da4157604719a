// Building the permission authority from the command tables, and the per-call check.
#include "framework/acl.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/try.hpp"
#include "framework/families.hpp"

namespace framework {

// Turns tables of command names, grants and denials into a permission authority, then answers
// whether a window may run a command. Manifests come first: one for the application's commands,
// the standard ones, then those of plugin families. With all of them in place, default sets are
// checked, and each grant and denial is accepted only if a manifest holds the matching "allow-" or
// "deny-" permission. The first error ends the build, so no partly filled authority is handed out.
// Later checks read just the grant and denial tables, not the manifests.
const CommandPermission* PermissionManifest::find(std::string_view identifier) const {
  // The binary search relies on permissions being in ascending identifier order, which
  // make_command_manifest establishes by sorting. Appending a permission later without sorting
  // again could hide existing ones.
  const auto it = std::lower_bound(permissions.begin(), permissions.end(), identifier,
                                   [](const CommandPermission& p, std::string_view id) { return p.identifier < id; });
  if (it == permissions.end() || it->identifier != identifier) return nullptr;
  return &*it;
}

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Each command yields two permissions: `open_file` becomes "allow-open-file" and "deny-open-file".
// Only the identifier is dashed; the lists inside keep the command's original spelling.
PermissionManifest make_command_manifest(std::string name, std::span<const std::string_view> commands,
                                         std::optional<std::vector<std::string>> default_set) {
  PermissionManifest manifest{std::move(name), {}, std::move(default_set)};
  manifest.permissions.reserve(commands.size() * 2);
  for (const auto command : commands) {
    manifest.permissions.push_back({"allow-" + dashed(command), {std::string(command)}, {}});
    manifest.permissions.push_back({"deny-" + dashed(command), {}, {std::string(command)}});
  }
  std::sort(manifest.permissions.begin(), manifest.permissions.end(),
            [](const CommandPermission& a, const CommandPermission& b) { return a.identifier < b.identifier; });
  return manifest;
}

std::vector<PermissionManifest> standard_manifests() {
  std::vector<PermissionManifest> out;
  out.reserve(kCommandFamilies.size() + 1);
  // This manifest has no permissions of its own, so its default set can only pass
  // check_default_sets with entries of the "MANIFEST:default" form.
  out.push_back(
      {std::string(kCoreManifest), {}, std::vector<std::string>(kCoreDefaultSet.begin(), kCoreDefaultSet.end())});
  for (const auto& family : kCommandFamilies) {
    out.push_back(
        make_command_manifest(std::string(family.manifest), family.commands,
                              std::vector<std::string>(family.default_set.begin(), family.default_set.end())));
  }
  return out;
}

std::string not_allowed_by_acl(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

namespace {

// A default-set entry names a permission of its own manifest, or "MANIFEST:default" for the
// default set of another.
tl::expected<void, std::string> check_default_sets(const PermissionAuthority& authority) {
  for (const auto& manifest : authority.manifests()) {
    if (!manifest.default_set) continue;
    for (const auto& entry : *manifest.default_set) {
      constexpr std::string_view suffix = ":default";
      // The strict size comparison keeps a bare ":default" from counting as a reference with an
      // empty manifest name; it is looked up as an ordinary permission instead.
      if (entry.size() > suffix.size() && entry.ends_with(suffix)) {
        const auto* other = authority.manifest(std::string_view(entry).substr(0, entry.size() - suffix.size()));
        // The other manifest must have a default set, though an empty one is enough. Its entries
        // are not followed from here, since the outer loop visits that manifest too, so references
        // in a circle cannot cause endless recursion.
        if (other != nullptr && other->default_set) continue;
      } else if (manifest.find(entry) != nullptr) {
        continue;
      }
      return tl::unexpected("default set of " + manifest.name + " names an unknown permission: " + entry);
    }
  }
  return {};
}

}  // namespace

tl::expected<PermissionAuthority, std::string> PermissionAuthority::build(
    std::span<const std::string_view> app_commands, std::span<const GrantEntry> grants,
    std::span<const GrantEntry> denials, std::span<const CommandFamily> plugin_families) {
  PermissionAuthority authority;
  std::set<std::string_view> seen;
  for (const auto command : app_commands) {
    PluginCommand split;
    // A name that parses as a plugin command is refused because resolve would look for it in a
    // command family and never in the application's manifest. The insert comes last and doubles as
    // the test for repeats.
    if (command.empty() || split_plugin_command(command, split) || !seen.insert(command).second) {
      return tl::unexpected("invalid or repeated application command name: " + std::string(command));
    }
  }
  authority.manifests_.push_back(make_command_manifest(std::string(kAppManifest), app_commands));
  for (auto& manifest : standard_manifests()) authority.manifests_.push_back(std::move(manifest));
  for (const auto& family : plugin_families) {
    // The manifest lookup also covers plugin families added earlier in this loop, so two of them
    // cannot share a manifest name.
    if (find_family(family.family) != nullptr || authority.manifest(family.manifest) != nullptr) {
      return tl::unexpected("plugin family repeats a known name: " + std::string(family.family));
    }
    authority.manifests_.push_back(
        make_command_manifest(std::string(family.manifest), family.commands,
                              std::vector<std::string>(family.default_set.begin(), family.default_set.end())));
  }
  // This has to wait until every manifest is added, because a default set may refer to one that
  // comes later in the list.
  QUILLET_TRY(check_default_sets(authority));

  // Every grant must go through a permission of the manifests, so that the tables cannot name a
  // command nobody declared.
  const auto family_of = [plugin_families](std::string_view name) -> const CommandFamily* {
    if (const auto* f = find_family(name)) return f;
    for (const auto& f : plugin_families) {
      if (f.family == name) return &f;
    }
    return nullptr;
  };
  // Checks one table entry and stores nothing. A plugin command is looked up by its bare name in
  // its family's manifest, any other name in the application's: `open_file` with prefix "deny-"
  // needs "deny-open-file" there.
  const auto resolve = [&authority, &family_of](std::string_view command,
                                                std::string_view prefix) -> tl::expected<void, std::string> {
    PluginCommand split;
    const PermissionManifest* manifest = nullptr;
    std::string_view name = command;
    if (split_plugin_command(command, split)) {
      const auto* family = family_of(split.family);
      if (family == nullptr) return tl::unexpected("grant names an unknown command family: " + std::string(command));
      // Denials pass through here as well, so a native-only family can appear in neither table.
      if (family->native_only) {
        return tl::unexpected("commands of the " + std::string(family->family) +
                              " family are driven by the native side and are never granted: " + std::string(command));
      }
      manifest = authority.manifest(family->manifest);
      name = split.command;
    } else {
      manifest = authority.manifest(kAppManifest);
    }
    if (manifest == nullptr || manifest->find(std::string(prefix) + dashed(name)) == nullptr) {
      return tl::unexpected("grant names a command without a permission: " + std::string(command));
    }
    return {};
  };

  const auto add = [&resolve](auto& table, std::span<const GrantEntry> entries,
                              std::string_view prefix) -> tl::expected<void, std::string> {
    for (const auto& entry : entries) {
      if (entry.window.empty()) return tl::unexpected("grant without a window: " + std::string(entry.command));
      QUILLET_TRY(resolve(entry.command, prefix));
      // The key is the full command as written, family part included and undashed, because check
      // looks it up in that same form.
      auto& list = table[std::string(entry.command)];
      // A window may appear once per command within one table. The same pair may still stand in
      // both grants and denials, in which case check lets the denial win.
      const bool repeated =
          std::any_of(list.begin(), list.end(), [&](const CommandGrant& g) { return g.window == entry.window; });
      if (repeated) {
        return tl::unexpected("command " + std::string(entry.command) + " listed twice for window " +
                              std::string(entry.window));
      }
      // Every entry is recorded for the local origin, so check refuses a call of any other origin
      // kind for lack of a matching grant.
      list.push_back({std::string(entry.command), std::string(entry.window), OriginKind::local});
    }
    return {};
  };
  QUILLET_TRY(add(authority.grants_, grants, "allow-"));
  QUILLET_TRY(add(authority.denied_, denials, "deny-"));
  return authority;
}

// Denials are consulted before grants, so a denied window is refused even when a grant matches.
// Window labels are compared exactly, without patterns. The returned pointers refer into this
// authority's own grant table and must not outlive it.
tl::expected<std::vector<const CommandGrant*>, std::string> PermissionAuthority::check(std::string_view command,
                                                                                       std::string_view window,
                                                                                       OriginKind origin) const {
  const auto matches = [&](const CommandGrant& g) { return g.window == window && g.origin == origin; };
  if (const auto denied = denied_.find(command); denied != denied_.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(), matches)) {
      return tl::unexpected(not_allowed_by_acl(command));
    }
  }
  std::vector<const CommandGrant*> found;
  if (const auto listed = grants_.find(command); listed != grants_.end()) {
    for (const auto& grant : listed->second) {
      if (matches(grant)) found.push_back(&grant);
    }
  }
  // Having no grant gives the same text as being denied, so the caller cannot tell the two apart
  // from the message.
  if (found.empty()) return tl::unexpected(not_allowed_by_acl(command));
  return found;
}

// The pointer refers into the manifest vector, which build still grows while adding families;
// build therefore keeps such pointers only once the last manifest is in.
const PermissionManifest* PermissionAuthority::manifest(std::string_view name) const {
  for (const auto& m : manifests_) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Looks at grants alone, so a command listed here can still be refused by check when a denial
// names the same window.
std::vector<std::string> PermissionAuthority::granted_to(std::string_view window) const {
  std::vector<std::string> out;
  for (const auto& [command, list] : grants_) {
    if (std::any_of(list.begin(), list.end(), [&](const CommandGrant& g) { return g.window == window; })) {
      out.push_back(command);
    }
  }
  return out;
}

// Counts command and window pairs rather than commands: one command granted to two windows adds 2.
// Denials are left out.
std::size_t PermissionAuthority::grant_count() const {
  std::size_t n = 0;
  for (const auto& entry : grants_) n += entry.second.size();
  return n;
}

}  // namespace framework
