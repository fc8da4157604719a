// The program's command table: every command name a page may send, with the windows whose
// pages are granted it, and for each routed command how the router runs it (kind), the JSON
// argument keys in the order they are read, its window gate with the refusal text, and whether
// it passes the update guard. The permission authority's grant sets and the router are both
// built from these rows, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr WindowSet kFiveWindows = kMain | kSettings | kSearch | kClipboard | kPreview;
inline constexpr std::array<std::string_view, 5> kWindowLabels = {"main", "settings", "search", "clipboard", "preview"};

// The bit of a window label; 0 for a label outside the five.
constexpr WindowSet window_bit(std::string_view label) {
  for (std::size_t i = 0; i < kWindowLabels.size(); ++i) {
    if (kWindowLabels[i] == label) return static_cast<WindowSet>(1U << i);
  }
  return 0;
}

// How the router runs a command. Async: a future on the asynchronous runtime. Sync and
// inline: on the UI thread that delivered the call (inline bodies are called by the router
// itself rather than through a wrapper; to the caller they behave alike). None: a
// permission name without a command.
enum class Kind : std::uint8_t { none, async, sync, inlined };

// Commands on stored data hold a read permit of the update gate while they work. `router`:
// taken right after the window gate. `body`: the command awaits it itself at its own point
// (after the image intake permit, only when it carries a page id, or inside a body the
// subsystem wrote with its own guard step).
enum class Guard : std::uint8_t { none, router, body };

// The windows a command serves and the one text every other window gets. No windows: every
// window passes. Bodies that check the window again take both from here.
struct Gate {
  WindowSet windows = 0;
  std::string_view refusal;

  constexpr bool admits(std::string_view window) const { return windows == 0 || (windows & window_bit(window)) != 0; }
};

// JSON argument keys in reading order; unused places are empty.
using ArgumentKeys = std::array<std::string_view, 5>;

struct CommandRow {
  std::string_view name;
  WindowSet grants = 0;
  Kind kind = Kind::none;
  ArgumentKeys args{};
  Gate gate{};
  Guard guard = Guard::none;
  bool raw_body = false;  // the request body is the binary payload, not JSON members
  // Granted and listed in the application's manifest, but no command answers to the name:
  // the router treats it as unknown.
  bool permission_only = false;

  constexpr std::size_t arg_count() const {
    std::size_t n = 0;
    while (n < args.size() && !args[n].empty()) ++n;
    return n;
  }
  constexpr bool routed() const { return kind != Kind::none; }
  constexpr bool admits(std::string_view window) const { return gate.admits(window); }
};

inline constexpr Kind kAsync = Kind::async;
inline constexpr Kind kSync = Kind::sync;
inline constexpr Kind kInline = Kind::inlined;
inline constexpr Guard kGuarded = Guard::router;
inline constexpr Guard kGuardedInBody = Guard::body;
inline constexpr Guard kUnguarded = Guard::none;
inline constexpr bool kRawBody = true;

inline constexpr Gate kEveryWindow{};
inline constexpr Gate kMainOnly{kMain, "Only the main window may mutate the sample"};
inline constexpr Gate kPageWindows{kMain | kSearch | kSettings, "此窗口无页面管理权限"};
inline constexpr Gate kNoteSearchWindows{kMain | kSearch, "此窗口无便笺搜索权限"};
inline constexpr Gate kLinkSettingsWindows{kMain | kSettings, "此窗口不能访问链接设置"};
inline constexpr Gate kWebLinkWindows{kMain | kSettings, "此窗口不能打开网页"};
inline constexpr Gate kSystemEntryWindows{kMain | kSettings, "此窗口不能访问系统入口"};
inline constexpr Gate kUpdateStatusWindows{kMain | kSettings, "此窗口不能操作更新"};
inline constexpr Gate kSettingsOnly{kSettings, "此操作仅允许设置窗口调用"};
inline constexpr Gate kUpdateSettingsOnly{kSettings, "请在关于与更新中操作"};
inline constexpr Gate kWindowOptionsWrite{kSettings, "仅设置窗口可修改窗口选项"};
inline constexpr Gate kWindowOptionsRead{kSettings, "仅设置窗口可读取窗口选项"};
inline constexpr Gate kOrganizationRequest{kSettings, "仅设置窗口可请求整理"};
inline constexpr Gate kHistorySettings{kSettings, "此窗口无历史设置权限"};
inline constexpr Gate kFontCatalog{kSettings, "仅设置窗口可读取字体目录"};
inline constexpr Gate kAgentInstallation{kSettings, "仅设置窗口可获取 Agent 安装提示词"};
// The body adds the focus check ("请先激活设置窗口再录制").
inline constexpr Gate kShortcutRecording{kSettings, "只能在设置窗口录制快捷键"};
inline constexpr Gate kSearchResize{kSearch, "仅搜索窗口可调整预览尺寸"};
inline constexpr Gate kSearchReady{kSearch, "仅搜索窗口可就绪"};
// The body adds the visibility check with the same text.
inline constexpr Gate kSearchRequest{kSearch, "搜索窗口已关闭"};
inline constexpr Gate kClipboardWindow{kClipboard, "此窗口无剪贴板取用权限"};
// Also the gate of the commands that carry the open preview's token; the body checks it.
inline constexpr Gate kPreviewImage{kPreview, "仅预览窗口可读取当前图片"};
inline constexpr Gate kPreviewMaterialStop{kPreview, "不允许关闭预览材质"};
inline constexpr Gate kAppearanceRead{kFiveWindows, "不允许读取外观"};
inline constexpr Gate kThemeRead{kFiveWindows, "不允许读取主题"};
inline constexpr Gate kMaterialRead{kMain | kSettings | kPreview, "不允许读取材质"};
inline constexpr Gate kIconRead{kMain | kSettings | kPreview, "不允许读取图标"};

// Grant sets of the rows below that take more than one window.
inline constexpr WindowSet kMainSettingsPreview = kMain | kSettings | kPreview;
inline constexpr WindowSet kMainSettingsSearch = kMain | kSettings | kSearch;
inline constexpr WindowSet kMainSettings = kMain | kSettings;
inline constexpr WindowSet kMainSearch = kMain | kSearch;

// Ascending by name.
// clang-format off
inline constexpr auto kCommands = std::to_array<CommandRow>({
    {"agent_document", kMain, kAsync, {"id", "deleted"}, kMainOnly, kGuarded},
    {"agent_installation", kSettings, kInline, {"bundle"}, kAgentInstallation},
    {"agent_progress", kMain, kInline, {"requestId", "outcome"}, kMainOnly},
    {"agent_query", kMain, kAsync, {"query", "scope", "offset", "limit", "live"}, kMainOnly, kGuarded},
    {"agent_ready", kMain, kInline, {"closing"}, kMainOnly},
    {"agent_resolve", kMain, kInline, {"requestId", "outcome"}, kMainOnly},
    {"agent_validate", kMain, kInline, {"page"}, kMainOnly},
    {"appearance_get", kFiveWindows, kAsync, {}, kAppearanceRead, kGuarded},
    {"appearance_material_status", kMainSettingsPreview, kSync, {}, kMaterialRead},
    {"appearance_set", kSettings, kAsync, {"appearance", "reselectMaterial"}, kSettingsOnly, kGuardedInBody},
    {"appearance_system_theme", kFiveWindows, kInline, {}, kThemeRead},
    {"clipboard_close", kClipboard, kInline, {"session"}, kClipboardWindow},
    {"clipboard_configure", kSettings, kAsync, {"limit", "confirmed"}, kHistorySettings, kGuardedInBody},
    {"clipboard_detail", kClipboard, kAsync, {"session", "id"}, kClipboardWindow, kGuarded},
    {"clipboard_has_files", kMain, kSync, {}, kMainOnly},
    {"clipboard_history_list", kMain, kAsync, {"query", "count"}, kMainOnly, kGuarded},
    {"clipboard_history_test", kMain, Kind::none, {}, {}, kUnguarded, false, true},
    {"clipboard_image", kClipboard, kAsync, {"session", "id", "full"}, kClipboardWindow, kGuarded},
    {"clipboard_layout", kClipboard, kSync, {"session", "expanded"}, kClipboardWindow},
    {"clipboard_list", kClipboard, kAsync, {"session", "query", "count"}, kClipboardWindow, kGuarded},
    {"clipboard_material", kClipboard, kAsync, {"session"}, kClipboardWindow},
    {"clipboard_ready", kClipboard, kInline, {}, kClipboardWindow},
    {"clipboard_settings", kSettings, kAsync, {}, kHistorySettings, kGuarded},
    {"clipboard_show", kClipboard, kInline, {"session", "animate"}, kClipboardWindow},
    {"clipboard_use", kClipboard, kAsync, {"session", "ids", "mode"}, kClipboardWindow, kGuarded},
    {"close_window", kMainSettingsPreview, kSync, {}, kEveryWindow},
    {"collect_snapshot", kMain, kAsync, {"sequence"}, kMainOnly, kGuardedInBody},
    {"configure_island", kMain, kAsync, {"edge", "expanded", "monitor"}, kMainOnly},
    {"configure_test", kMain, Kind::none, {}, {}, kUnguarded, false, true},
    {"dispatch", kMain, kAsync, {"action"}, kMainOnly},
    {"files_action", kMainSettingsSearch, kAsync, {"ids", "action"}, kPageWindows, kGuardedInBody},
    {"files_choose", kMain, kAsync, {"referenceOnly"}, kMainOnly, kGuardedInBody},
    {"files_info", kMainSettingsSearch, kAsync, {"ids"}, kPageWindows, kGuardedInBody},
    {"files_paste", kMain, kAsync, {}, kMainOnly, kGuardedInBody},
    {"font_families", kSettings, kSync, {}, kFontCatalog},
    {"icon_asset", kMainSettingsPreview, kAsync, {"id"}, kIconRead, kGuarded},
    {"icon_import", kSettings, kAsync, {}, kSettingsOnly, kGuardedInBody, kRawBody},
    {"icon_library_delete", kSettings, kAsync, {"id", "revision"}, kSettingsOnly, kGuardedInBody},
    {"icon_library_get", kMainSettingsPreview, kAsync, {"id"}, kIconRead, kGuarded},
    {"icon_library_import", kSettings, kAsync, {}, kSettingsOnly, kGuardedInBody, kRawBody},
    {"icon_library_list", kSettings, kAsync, {}, kSettingsOnly, kGuarded},
    {"icon_library_save", kSettings, kAsync, {"entry", "revision"}, kSettingsOnly, kGuardedInBody},
    {"image_drag", kMain, kAsync, {"id"}, kMainOnly, kGuardedInBody},
    {"image_import", kMain, kAsync, {}, kMainOnly, kGuardedInBody, kRawBody},
    {"island_layout", kMain, kSync, {}, kMainOnly},
    {"lifecycle_drag", kMain, kAsync, {"active"}, kMainOnly},
    {"lifecycle_idle", kMain, kAsync, {}, kMainOnly},
    {"lifecycle_saved", kMain, kAsync, {"token"}, kMainOnly},
    {"lifecycle_status", kMain, kAsync, {}, kMainOnly},
    {"lifecycle_test", kMain, Kind::none, {}, {}, kUnguarded, false, true},
    {"link_click", kMain, kAsync, {"generation", "action"}, kMainOnly},
    {"link_collection_done", kMain, kAsync, {}, kMainOnly},
    {"link_configure", kMainSettings, kAsync, {"enabled"}, kLinkSettingsWindows},
    {"link_status", kMainSettings, kAsync, {}, kLinkSettingsWindows},
    {"motion_action", kMain, kAsync, {"action"}, kMainOnly},
    {"note_link_confirm", kMain, kAsync, {"page", "target", "block"}, kMainOnly, kGuarded},
    {"note_link_create", kMain, kAsync, {"page", "target", "block", "base"}, kMainOnly, kGuarded},
    {"note_link_metadata", kMainSettingsSearch, kAsync, {"ids"}, kPageWindows, kGuarded},
    {"note_link_query", kMain, kAsync, {"source", "query", "archived", "offset", "live"}, kMainOnly, kGuarded},
    {"note_search", kMainSearch, kAsync, {"query", "archived", "offset"}, kNoteSearchWindows, kGuarded},
    {"note_search_target", kMainSearch, kAsync, {"id", "state", "revision"}, kNoteSearchWindows, kGuarded},
    {"open_lab_window", kMain, kAsync, {"label"}, kMainOnly},
    {"open_web_link", kMainSettings, kAsync, {"url"}, kWebLinkWindows},
    {"organization_apply", kMain, kAsync, {"change", "silent"}, kMainOnly, kGuarded},
    {"organization_focus", kMain, kAsync, {}, kMainOnly},
    {"organization_list", kMainSettings, kAsync, {"state", "query", "offset"}, kPageWindows, kGuarded},
    {"organization_maintain", kMain, kAsync, {}, kMainOnly, kGuarded},
    {"organization_page", kMainSettings, kAsync, {"id", "state"}, kPageWindows, kGuarded},
    {"organization_request", kMainSettings, kAsync, {"change"}, kOrganizationRequest},
    {"organization_resolve", kMain, kSync, {"id", "outcome"}, kMainOnly},
    {"preview_asset", kPreview, kAsync, {"token"}, kPreviewImage, kGuarded},
    {"preview_current", kPreview, kSync, {}, kPreviewImage},
    {"preview_drag", kPreview, kAsync, {"token", "press"}, kPreviewImage},
    {"preview_material", kPreview, kAsync, {"token", "rect", "dpi", "cached"}, kPreviewImage},
    {"preview_material_stop", kPreview, kInline, {}, kPreviewMaterialStop},
    {"preview_open", kMainSettingsSearch, kAsync, {"id"}, kPageWindows, kGuarded},
    {"preview_prepare", kPreview, kSync, {}, kPreviewImage},
    {"preview_press", kPreview, kSync, {}, kPreviewImage},
    {"preview_region", kPreview, kSync, {"token", "bounds"}, kPreviewImage},
    {"resume_sample", kMain, kSync, {}, kMainOnly},
    {"search_close", kMainSearch, kSync, {"reset", "focus", "expected"}, kNoteSearchWindows},
    {"search_open", kMain, kAsync, {"anchor", "archive"}, kMainOnly},
    {"search_ready", kSearch, kSync, {}, kSearchReady},
    {"search_request", kSearch, kAsync, {"action"}, kSearchRequest},
    {"search_resize", kSearch, kAsync, {"details", "expected"}, kSearchResize},
    {"search_resolve", kMain, kSync, {"id", "outcome"}, kMainOnly},
    {"session_info", kMainSettingsPreview, kSync, {}, kEveryWindow},
    {"settings_info", kMainSettings, kAsync, {}, kPageWindows, kGuarded},
    {"settings_open", kMain, kAsync, {"section", "pageId"}, kMainOnly, kGuardedInBody},
    {"storage_asset", kMain, kAsync, {"id"}, kMainOnly, kGuardedInBody},
    {"storage_fault", kMain, Kind::none, {}, {}, kUnguarded, false, true},
    {"storage_finish_exit", kMain, kAsync, {}, kMainOnly},
    {"storage_import", kMain, kAsync, {}, kMainOnly, kGuardedInBody, kRawBody},
    {"storage_index", kMain, kAsync, {}, kMainOnly, kGuarded},
    {"storage_load", kMain, kAsync, {}, kMainOnly, kGuarded},
    {"storage_page", kMain, kAsync, {"id"}, kMainOnly, kGuarded},
    {"storage_save", kMain, kAsync, {"requestId", "page"}, kMainOnly, kGuarded},
    {"storage_settings", kMain, kAsync, {"settings"}, kMainOnly, kGuarded},
    {"storage_thumbnail", kMainSettingsSearch, kAsync, {"id", "pixelWidth"}, kPageWindows, kGuardedInBody},
    {"system_action", kMain, kAsync, {"action", "bestEffortFocus"}, kMainOnly},
    {"system_autostart", kMainSettings, kAsync, {"enabled"}, kSystemEntryWindows, kGuarded},
    {"system_configure", kMainSettings, kAsync, {"reveal", "collect", "clipboard"}, kSystemEntryWindows, kGuarded},
    {"system_ready", kMain, kInline, {}, kMainOnly},
    {"system_shortcut_recording", kSettings, kInline, {"recording"}, kShortcutRecording},
    {"system_status", kMainSettings, kSync, {}, kSystemEntryWindows},
    {"update_automatic", kSettings, kAsync, {"enabled"}, kUpdateSettingsOnly},
    {"update_check", kSettings, kAsync, {}, kUpdateSettingsOnly},
    {"update_download", kSettings, kAsync, {}, kUpdateSettingsOnly},
    {"update_install", kSettings, kAsync, {}, kUpdateSettingsOnly},
    {"update_saved", kFiveWindows, kSync, {"id", "saved"}, kEveryWindow},
    {"update_status", kMainSettings, kSync, {}, kUpdateStatusWindows},
    {"validate_drop_image", kMain, kAsync, {}, kMainOnly, kUnguarded, kRawBody},
    {"window_configure", kSettings, kAsync, {"change"}, kWindowOptionsWrite, kGuardedInBody},
    {"window_controls", kSettings, kSync, {}, kWindowOptionsRead},
});
// clang-format on

// The framework's own commands that pages are granted. No window gets a command of the
// autostart, global-shortcut or updater families: the native side drives those plugins.
struct FrameworkGrantRow {
  std::string_view command;
  WindowSet grants = 0;
};
inline constexpr auto kFrameworkGrants = std::to_array<FrameworkGrantRow>({
    {"plugin:app|version", kSettings},
    {"plugin:event|listen", kFiveWindows},
    {"plugin:event|unlisten", kFiveWindows},
    {"plugin:window|internal_toggle_maximize", kSettings},
    {"plugin:window|is_maximized", kSettings},
    {"plugin:window|is_minimized", kPreview},
    {"plugin:window|minimize", kSettings | kPreview},
    {"plugin:window|outer_position", kPreview},
    {"plugin:window|start_dragging", kSettings | kSearch | kClipboard},
    {"plugin:window|toggle_maximize", kSettings},
});

// Names outside these lengths are never commands.
inline constexpr std::size_t kShortestName = 8;
inline constexpr std::size_t kLongestName = 26;

namespace detail {

constexpr bool grants_are_sound() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].grants == 0 || kCommands[i].grants > kFiveWindows) return false;
    if (i > 0 && !(kCommands[i - 1].name < kCommands[i].name)) return false;
    if (kCommands[i].name.starts_with("plugin:")) return false;
  }
  for (std::size_t i = 0; i < kFrameworkGrants.size(); ++i) {
    if (kFrameworkGrants[i].grants == 0 || !kFrameworkGrants[i].command.starts_with("plugin:")) return false;
    if (i > 0 && !(kFrameworkGrants[i - 1].command < kFrameworkGrants[i].command)) return false;
  }
  return true;
}
static_assert(grants_are_sound(), "rows must be sorted, unique and granted to at least one window");

constexpr bool row_is_sound(const CommandRow& row) {
  if (row.permission_only != !row.routed()) return false;
  if (!row.routed()) return row.arg_count() == 0 && row.gate.windows == 0 && row.guard == Guard::none;
  if (row.name.size() < kShortestName || row.name.size() > kLongestName) return false;
  for (std::size_t i = row.arg_count(); i < row.args.size(); ++i) {
    if (!row.args[i].empty()) return false;  // keys are packed at the front
  }
  if (row.raw_body && row.arg_count() != 0) return false;
  // A gate has exactly one refusal text; a command that waits for the update gate is async.
  if ((row.gate.windows == 0) != row.gate.refusal.empty() || row.gate.windows > kFiveWindows) return false;
  if (row.guard != Guard::none && row.kind != Kind::async) return false;
  return true;
}

constexpr bool rows_are_sound() {
  for (const auto& row : kCommands) {
    if (!row_is_sound(row)) return false;
  }
  return true;
}
static_assert(rows_are_sound(), "a routed row needs a name of 8 to 26 characters, packed keys and one gate text");

}  // namespace detail

// The index of a name's row, or kCommands.size() when there is none. Indices only, so that it
// stays a constant expression in every build (sanitizers included).
constexpr std::size_t command_index(std::string_view name) {
  std::size_t lo = 0;
  std::size_t hi = kCommands.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::string_view at = kCommands[mid].name;
    if (at == name) return mid;
    if (at < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return kCommands.size();
}

// The row of a name, or nullptr.
inline const CommandRow* find_command(std::string_view name) {
  const std::size_t index = command_index(name);
  return index == kCommands.size() ? nullptr : &kCommands[index];
}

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
