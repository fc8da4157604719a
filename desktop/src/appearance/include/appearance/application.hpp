// The appearance's way to the island and the bodies of the two synchronous appearance commands:
// applying an appearance to the main window's motion state on the UI thread, the island's
// material status and the desktop's colour theme.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "json/shared_enums.hpp"
#include "records/appearance.hpp"

namespace quillet::appearance {

inline constexpr std::string_view kAppearanceChangedEvent = "appearance-changed";
inline constexpr std::string_view kMainUnavailableText = "主窗口暂不可用";
inline constexpr std::string_view kApplyInterruptedText = "外观应用已中断";
inline constexpr std::string_view kMaterialRefusedText = "不允许读取材质";
inline constexpr std::string_view kMaterialUnavailableText = "材质状态暂不可用";
inline constexpr std::string_view kMaterialNotReadyText = "材质状态尚未就绪";
inline constexpr std::string_view kThemeRefusedText = "不允许读取主题";

// Posts the appearance to the UI thread for the main window's motion state and waits for the
// outcome: "主窗口暂不可用" without a main window, the framework's text when the post fails,
// "外观应用已中断" when the UI thread drops the task.
asio::awaitable<tl::expected<void, std::string>> apply_appearance_to_windows(framework::AppHandle app,
                                                                             Appearance appearance, bool reselect);

// The material the island draws and the one asked for, from its latest frame.
tl::expected<MaterialStatus, std::string> read_material_status(const framework::AppHandle& app,
                                                               std::string_view window);
// light or dark from the desktop's AppsUseLightTheme (dark when unset); never system.
tl::expected<json::Theme, std::string> read_system_theme(const framework::AppHandle& app, std::string_view window);

}  // namespace quillet::appearance
