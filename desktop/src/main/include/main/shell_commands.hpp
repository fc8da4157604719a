// The shell's own commands: opening or navigating the settings window, the end of the program
// after the main page saved, closing the calling window, the running copy's description, the
// installed font families and whether the clipboard holds files. Also the one way the product
// shell is asked to end (window close, close_window, the tray's exit, a termination signal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "json/record.hpp"
#include "main/host.hpp"
#include "main/run_mode.hpp"

namespace quillet {

inline constexpr std::string_view kInvalidSettingsSectionText = "无效设置路径";
inline constexpr std::string_view kArchivedPageOnlyText = "仅归档页可显式只读展示";
inline constexpr std::string_view kUpdatePreparingExitText = "正在准备更新";
inline constexpr std::string_view kFontsUnreadableText = "暂时无法读取已安装字体";
inline constexpr std::string_view kNoFontsText = "没有读取到可用字体";

inline constexpr std::string_view kExitRequestEvent = "storage-exit-request";
inline constexpr std::string_view kSettingsNavigateEvent = "settings-navigate";

struct SessionInfo {
  std::string profile;
  std::string identifier;
  std::string data_root;
  std::string window;
  std::string storage;
  bool automation = false;
  std::uint32_t process_id = 0;
};

inline auto json_form(json::Tag<SessionInfo>) {
  return json::record<SessionInfo>(
      "SessionInfo", json::member("profile", &SessionInfo::profile),
      json::member("identifier", &SessionInfo::identifier), json::member("dataRoot", &SessionInfo::data_root),
      json::member("window", &SessionInfo::window), json::member("storage", &SessionInfo::storage),
      json::member("automation", &SessionInfo::automation), json::member("processId", &SessionInfo::process_id));
}

// The payload of "settings-navigate".
struct SettingsNavigation {
  std::string section;
  std::optional<std::string> page_id;
};

inline auto json_form(json::Tag<SettingsNavigation>) {
  return json::record<SettingsNavigation>("SettingsNavigation", json::member("section", &SettingsNavigation::section),
                                          json::member("pageId", &SettingsNavigation::page_id));
}

// settings_open: from "main" only; the section one of "about", "general", "deleted",
// "archived", "appearance"; a page id only with "archived", and only for a page that is
// archived (read under the update guard). Opens the settings window at the section (and page),
// or sends an open one "settings-navigate" {section, pageId}; then shows, restores and focuses
// it. Holds the organizer's request mutex while it does so. Also the tray's settings item.
asio::awaitable<tl::expected<void, std::string>> open_settings_section(framework::AppHandle app, std::string window,
                                                                      std::string section,
                                                                      std::optional<std::string> page_id);

// storage_finish_exit: from "main" only; refused with "正在准备更新" while an update
// installation is being prepared. Shuts the clipboard history down and posts the island's
// exit (status 0); when that post fails, captures resume and the framework's text is answered.
asio::awaitable<tl::expected<void, std::string>> storage_finish_exit(framework::AppHandle app, std::string window);

// close_window: the calling window closes; for the main window the exit starts instead.
tl::expected<void, std::string> close_window(const framework::AppHandle& app, std::string_view window);

// session_info: never fails.
SessionInfo session_info(std::string_view window, const Host& host, const RunMode& mode);

// font_families: from "settings" only; computed once per process.
tl::expected<std::vector<std::string>, std::string> font_families(std::string_view window);
// The families to list from the system's raw list: no empty names, none beginning with "@"
// (vertical fonts), no duplicates, in ascending order of their UTF-8 bytes.
std::vector<std::string> listed_font_families(const std::vector<std::string>& installed);

// clipboard_has_files: from "main" only; whether the clipboard offers a file list, without
// opening it.
tl::expected<bool, std::string> clipboard_has_files(std::string_view window);

// Asks the product shell to end: the main page gets "storage-exit-request", saves and calls
// storage_finish_exit. A main page that never listened for it (it failed to load) cannot
// answer, so the program then ends at once the same way storage_finish_exit would.
tl::expected<void, std::string> request_program_exit(const framework::AppHandle& app);

// Whether the main window's page listens for "storage-exit-request".
bool main_page_handles_exit(const framework::AppHandle& app);

}  // namespace quillet
