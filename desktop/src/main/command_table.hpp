// The program's command table: every command name a page may send, with the windows whose
// pages are granted it. It is the one source of the permission authority's grant sets; the
// command router extends these rows with its own columns rather than keeping a second list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "framework/acl.hpp"

namespace quillet::commands {

// A set of window labels, one bit per label of kWindowLabels.
using WindowSet = std::uint8_t;
inline constexpr WindowSet kMain = 1U << 0;
inline constexpr WindowSet kSettings = 1U << 1;
inline constexpr WindowSet kSearch = 1U << 2;
inline constexpr WindowSet kClipboard = 1U << 3;
inline constexpr WindowSet kPreview = 1U << 4;
inline constexpr std::array<std::string_view, 5> kWindowLabels = {"main", "settings", "search", "clipboard", "preview"};

// Granted and listed in the application's manifest, but no command answers to the name: the
// router treats it as unknown.
inline constexpr bool kPermissionOnly = true;

struct CommandRow {
  std::string_view name;
  WindowSet grants = 0;
  bool permission_only = false;
};

// Ascending by name.
inline constexpr std::array<CommandRow, 114> kCommands = {{
    {"agent_document", kMain},
    {"agent_installation", kSettings},
    {"agent_progress", kMain},
    {"agent_query", kMain},
    {"agent_ready", kMain},
    {"agent_resolve", kMain},
    {"agent_validate", kMain},
    {"appearance_get", kMain | kSettings | kSearch | kClipboard | kPreview},
    {"appearance_material_status", kMain | kSettings | kPreview},
    {"appearance_set", kSettings},
    {"appearance_system_theme", kMain | kSettings | kSearch | kClipboard | kPreview},
    {"clipboard_close", kClipboard},
    {"clipboard_configure", kSettings},
    {"clipboard_detail", kClipboard},
    {"clipboard_has_files", kMain},
    {"clipboard_history_list", kMain},
    {"clipboard_history_test", kMain, kPermissionOnly},
    {"clipboard_image", kClipboard},
    {"clipboard_layout", kClipboard},
    {"clipboard_list", kClipboard},
    {"clipboard_material", kClipboard},
    {"clipboard_ready", kClipboard},
    {"clipboard_settings", kSettings},
    {"clipboard_show", kClipboard},
    {"clipboard_use", kClipboard},
    {"close_window", kMain | kSettings | kPreview},
    {"collect_snapshot", kMain},
    {"configure_island", kMain},
    {"configure_test", kMain, kPermissionOnly},
    {"dispatch", kMain},
    {"files_action", kMain | kSettings | kSearch},
    {"files_choose", kMain},
    {"files_info", kMain | kSettings | kSearch},
    {"files_paste", kMain},
    {"font_families", kSettings},
    {"icon_asset", kMain | kSettings | kPreview},
    {"icon_import", kSettings},
    {"icon_library_delete", kSettings},
    {"icon_library_get", kMain | kSettings | kPreview},
    {"icon_library_import", kSettings},
    {"icon_library_list", kSettings},
    {"icon_library_save", kSettings},
    {"image_drag", kMain},
    {"image_import", kMain},
    {"island_layout", kMain},
    {"lifecycle_drag", kMain},
    {"lifecycle_idle", kMain},
    {"lifecycle_saved", kMain},
    {"lifecycle_status", kMain},
    {"lifecycle_test", kMain, kPermissionOnly},
    {"link_click", kMain},
    {"link_collection_done", kMain},
    {"link_configure", kMain | kSettings},
    {"link_status", kMain | kSettings},
    {"motion_action", kMain},
    {"note_link_confirm", kMain},
    {"note_link_create", kMain},
    {"note_link_metadata", kMain | kSettings | kSearch},
    {"note_link_query", kMain},
    {"note_search", kMain | kSearch},
    {"note_search_target", kMain | kSearch},
    {"open_lab_window", kMain},
    {"open_web_link", kMain | kSettings},
    {"organization_apply", kMain},
    {"organization_focus", kMain},
    {"organization_list", kMain | kSettings},
    {"organization_maintain", kMain},
    {"organization_page", kMain | kSettings},
    {"organization_request", kMain | kSettings},
    {"organization_resolve", kMain},
    {"preview_asset", kPreview},
    {"preview_current", kPreview},
    {"preview_drag", kPreview},
    {"preview_material", kPreview},
    {"preview_material_stop", kPreview},
    {"preview_open", kMain | kSettings | kSearch},
    {"preview_prepare", kPreview},
    {"preview_press", kPreview},
    {"preview_region", kPreview},
    {"resume_sample", kMain},
    {"search_close", kMain | kSearch},
    {"search_open", kMain},
    {"search_ready", kSearch},
    {"search_request", kSearch},
    {"search_resize", kSearch},
    {"search_resolve", kMain},
    {"session_info", kMain | kSettings | kPreview},
    {"settings_info", kMain | kSettings},
    {"settings_open", kMain},
    {"storage_asset", kMain},
    {"storage_fault", kMain, kPermissionOnly},
    {"storage_finish_exit", kMain},
    {"storage_import", kMain},
    {"storage_index", kMain},
    {"storage_load", kMain},
    {"storage_page", kMain},
    {"storage_save", kMain},
    {"storage_settings", kMain},
    {"storage_thumbnail", kMain | kSettings | kSearch},
    {"system_action", kMain},
    {"system_autostart", kMain | kSettings},
    {"system_configure", kMain | kSettings},
    {"system_ready", kMain},
    {"system_shortcut_recording", kSettings},
    {"system_status", kMain | kSettings},
    {"update_automatic", kSettings},
    {"update_check", kSettings},
    {"update_download", kSettings},
    {"update_install", kSettings},
    {"update_saved", kMain | kSettings | kSearch | kClipboard | kPreview},
    {"update_status", kMain | kSettings},
    {"validate_drop_image", kMain},
    {"window_configure", kSettings},
    {"window_controls", kSettings},
}};

// The framework's own commands that pages are granted. No window gets a command of the
// autostart, global-shortcut or updater families: the native side drives those plugins.
struct FrameworkGrantRow {
  std::string_view command;
  WindowSet grants = 0;
};
inline constexpr std::array<FrameworkGrantRow, 10> kFrameworkGrants = {{
    {"plugin:app|version", kSettings},
    {"plugin:event|listen", kMain | kSettings | kSearch | kClipboard | kPreview},
    {"plugin:event|unlisten", kMain | kSettings | kSearch | kClipboard | kPreview},
    {"plugin:window|internal_toggle_maximize", kSettings},
    {"plugin:window|is_maximized", kSettings},
    {"plugin:window|is_minimized", kPreview},
    {"plugin:window|minimize", kSettings | kPreview},
    {"plugin:window|outer_position", kPreview},
    {"plugin:window|start_dragging", kSettings | kSearch | kClipboard},
    {"plugin:window|toggle_maximize", kSettings},
}};

namespace detail {

constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].grants == 0 || kCommands[i].grants >= (1U << kWindowLabels.size())) return false;
    if (i > 0 && !(kCommands[i - 1].name < kCommands[i].name)) return false;
    if (kCommands[i].name.starts_with("plugin:")) return false;
  }
  for (std::size_t i = 0; i < kFrameworkGrants.size(); ++i) {
    if (kFrameworkGrants[i].grants == 0 || !kFrameworkGrants[i].command.starts_with("plugin:")) return false;
    if (i > 0 && !(kFrameworkGrants[i - 1].command < kFrameworkGrants[i].command)) return false;
  }
  return true;
}
static_assert(table_is_sound(), "rows must be sorted, unique and granted to at least one window");

}  // namespace detail

// The names of the application's manifest.
inline std::vector<std::string_view> manifest_command_names() {
  std::vector<std::string_view> out;
  out.reserve(kCommands.size());
  for (const auto& row : kCommands) out.push_back(row.name);
  return out;
}

// The five grant sets, flattened to (command, window) lines.
inline std::vector<framework::GrantEntry> grant_entries() {
  std::vector<framework::GrantEntry> out;
  const auto add = [&out](std::string_view command, WindowSet grants) {
    for (std::size_t bit = 0; bit < kWindowLabels.size(); ++bit) {
      if ((grants & (1U << bit)) != 0) out.push_back({command, kWindowLabels[bit]});
    }
  };
  for (const auto& row : kCommands) add(row.name, row.grants);
  for (const auto& row : kFrameworkGrants) add(row.command, row.grants);
  return out;
}

inline tl::expected<framework::PermissionAuthority, std::string> build_permission_authority() {
  const auto names = manifest_command_names();
  const auto grants = grant_entries();
  return framework::PermissionAuthority::build(names, grants);
}

}  // namespace quillet::commands
