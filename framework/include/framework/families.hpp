// The framework's own command families: the commands each family offers to pages as
// "plugin:FAMILY|COMMAND", the manifest that holds their permissions and its default set.
// One table, read by the permission authority and by the family handlers.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace framework {

// Holds a compile-time table that maps each family name to its permission manifest, its commands
// and the permissions of its default set. The rows are views over constant arrays, so nothing is
// allocated or built at start-up and there is no mutable state to guard. A page's command string
// is first cut by split_plugin_command, and the family part then goes to find_family, which
// returns the row. A new family needs its arrays, a row in kCommandFamilies and, if the core set
// should include it, an entry in kCoreDefaults.
struct CommandFamily {
  std::string_view family;    // as written in "plugin:FAMILY|COMMAND"
  std::string_view manifest;  // the permission manifest of the family
  // Non-owning, like the span below it: the array behind it must have static storage, because rows
  // are handed out by pointer for the life of the program.
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;  // permission identifiers of the manifest
  // Families that only the native side drives: no page is ever granted one of their commands.
  bool native_only = false;
};

namespace families_detail {

using namespace std::string_view_literals;

// The sv suffix on each element makes the array deduce std::string_view; plain literals would
// deduce const char*, which the spans of CommandFamily cannot view.
inline constexpr std::array kAppCommands = {"identifier"sv, "name"sv, "version"sv};
inline constexpr std::array kAppDefaults = {"allow-identifier"sv, "allow-name"sv, "allow-version"sv};

inline constexpr std::array kEventCommands = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
// Identifiers are written out by hand and must match the dashed form of the command: "emit_to"
// becomes "allow-emit-to", with no underscore left.
inline constexpr std::array kEventDefaults = {"allow-emit"sv, "allow-emit-to"sv, "allow-listen"sv, "allow-unlisten"sv};

// Command names are unique only within a family: "new" is also in the menu and tray lists, so a
// bare command name does not identify a command.
inline constexpr std::array kImageCommands = {"from_bytes"sv, "new"sv, "rgba"sv, "size"sv};
inline constexpr std::array kImageDefaults = {"allow-from-bytes"sv, "allow-new"sv, "allow-rgba"sv, "allow-size"sv};

inline constexpr std::array kMenuCommands = {"append"sv, "new"sv, "popup"sv, "remove"sv};
inline constexpr std::array kMenuDefaults = {"allow-append"sv, "allow-new"sv, "allow-popup"sv, "allow-remove"sv};

inline constexpr std::array kPathCommands = {"basename"sv, "dirname"sv, "join"sv, "resolve_directory"sv};
inline constexpr std::array kPathDefaults = {"allow-basename"sv, "allow-dirname"sv, "allow-join"sv,
                                             "allow-resolve-directory"sv};

inline constexpr std::array kResourcesCommands = {"close"sv};
inline constexpr std::array kResourcesDefaults = {"allow-close"sv};

inline constexpr std::array kTrayCommands = {"new"sv, "set_icon"sv, "set_tooltip"sv, "set_visible"sv};
inline constexpr std::array kTrayDefaults = {"allow-new"sv, "allow-set-icon"sv, "allow-set-tooltip"sv,
                                             "allow-set-visible"sv};

inline constexpr std::array kWebviewCommands = {"set_webview_focus"sv, "webview_position"sv, "webview_size"sv};
// Leaves out set_webview_focus, so the default set covers reading position and size but not taking
// the focus.
inline constexpr std::array kWebviewDefaults = {"allow-webview-position"sv, "allow-webview-size"sv};

inline constexpr std::array kWindowCommands = {"close"sv,          "hide"sv,
                                               "inner_size"sv,     "internal_toggle_maximize"sv,
                                               "is_focused"sv,     "is_maximized"sv,
                                               "is_minimized"sv,   "is_visible"sv,
                                               "maximize"sv,       "minimize"sv,
                                               "outer_position"sv, "outer_size"sv,
                                               "scale_factor"sv,   "set_focus"sv,
                                               "show"sv,           "start_dragging"sv,
                                               "title"sv,          "toggle_maximize"sv,
                                               "unmaximize"sv,     "unminimize"sv};
// Nine of the twenty commands, those that read size, position, state or title. The ones that act
// on the window, such as close, hide or start_dragging, need a permission of their own.
inline constexpr std::array kWindowDefaults = {"allow-inner-size"sv,   "allow-is-focused"sv,   "allow-is-maximized"sv,
                                               "allow-is-minimized"sv, "allow-is-visible"sv,   "allow-outer-position"sv,
                                               "allow-outer-size"sv,   "allow-scale-factor"sv, "allow-title"sv};

inline constexpr std::array kAutostartCommands = {"disable"sv, "enable"sv, "is_enabled"sv};
inline constexpr std::array kAutostartDefaults = {"allow-enable"sv, "allow-disable"sv, "allow-is-enabled"sv};

inline constexpr std::array kShortcutCommands = {"is_registered"sv, "register"sv, "register_all"sv, "unregister"sv,
                                                 "unregister_all"sv};

inline constexpr std::array kUpdaterCommands = {"check"sv, "download"sv, "download_and_install"sv, "install"sv};
inline constexpr std::array kUpdaterDefaults = {"allow-check"sv, "allow-download"sv, "allow-install"sv,
                                                "allow-download-and-install"sv};

// Each entry is a manifest name plus ":default", so it refers to that family's whole default set.
// The native_only families are absent.
inline constexpr std::array kCoreDefaults = {
    "core:path:default"sv,      "core:event:default"sv, "core:window:default"sv,
    "core:webview:default"sv,   "core:app:default"sv,   "core:image:default"sv,
    "core:resources:default"sv, "core:menu:default"sv,  "core:tray:default"sv};

}  // namespace families_detail

// The "core" manifest holds no command of its own, only the default set naming the families'.
inline constexpr std::string_view kCoreManifest = "core";
inline constexpr std::span<const std::string_view> kCoreDefaultSet = families_detail::kCoreDefaults;

// The size is explicit: a row too many fails to compile, but a missing one would leave an empty
// row that find_family("") matches, so change the 12 together with the rows.
inline constexpr std::array<CommandFamily, 12> kCommandFamilies = {{
    {"app", "core:app", families_detail::kAppCommands, families_detail::kAppDefaults},
    {"event", "core:event", families_detail::kEventCommands, families_detail::kEventDefaults},
    {"image", "core:image", families_detail::kImageCommands, families_detail::kImageDefaults},
    {"menu", "core:menu", families_detail::kMenuCommands, families_detail::kMenuDefaults},
    {"path", "core:path", families_detail::kPathCommands, families_detail::kPathDefaults},
    {"resources", "core:resources", families_detail::kResourcesCommands, families_detail::kResourcesDefaults},
    {"tray", "core:tray", families_detail::kTrayCommands, families_detail::kTrayDefaults},
    {"webview", "core:webview", families_detail::kWebviewCommands, families_detail::kWebviewDefaults},
    {"window", "core:window", families_detail::kWindowCommands, families_detail::kWindowDefaults},
    {"autostart", "autostart", families_detail::kAutostartCommands, families_detail::kAutostartDefaults, true},
    {"global-shortcut", "global-shortcut", families_detail::kShortcutCommands, {}, true},
    {"updater", "updater", families_detail::kUpdaterCommands, families_detail::kUpdaterDefaults, true},
}};

// The family of "plugin:FAMILY|COMMAND", or nullptr.
constexpr const CommandFamily* find_family(std::string_view family) {
  // Iterates by reference because the address of the element is returned; a copy would leave the
  // caller with a dangling pointer.
  for (const auto& f : kCommandFamilies) {
    // Exact, case-sensitive match on the family name, not the manifest: "event" is found,
    // "core:event" is not. Native-only rows are returned too, so the caller has to look at the
    // flag.
    if (f.family == family) return &f;
  }
  return nullptr;
}

// A framework command name split into family and command; false when `name` is not of the
// form "plugin:FAMILY|COMMAND" with both parts non-empty.
struct PluginCommand {
  // Both views point into the name that was split and are valid only as long as its characters
  // are.
  std::string_view family;
  std::string_view command;
};
// Checks the form only, not whether the family or command exists. On false, `out` is left as it
// was.
constexpr bool split_plugin_command(std::string_view name, PluginCommand& out) {
  constexpr std::string_view prefix = "plugin:";
  // substr clamps the length, so a name shorter than the prefix just compares unequal; past this
  // line the name has at least seven characters and the next substr cannot throw.
  if (name.substr(0, prefix.size()) != prefix) return false;
  const auto rest = name.substr(prefix.size());
  // The first bar divides, so any later one stays in the command: "plugin:a|b|c" gives "a" and
  // "b|c".
  const auto bar = rest.find('|');
  // For "plugin:event|" the rest is "event|" of size 6 with the bar at 5, so 5 + 1 == 6 rejects
  // the empty command; a bar at 0 means an empty family.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  out = {rest.substr(0, bar), rest.substr(bar + 1)};
  return true;
}

}  // namespace framework
