// The update operations on `updates::Updates`: the check (by the background schedule and by the
// settings window), the package download, and the install with its save handshake. Window gates
// are the command layer's; these bodies start after them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "framework/app.hpp"
#include "updates/updates.hpp"

namespace quillet::updates {

inline constexpr std::string_view kConfigureFailedText = "无法配置更新服务";
inline constexpr std::string_view kCheckFailedText = "无法检查更新，请检查网络后重试。";
inline constexpr std::string_view kPackageUrlText = "更新包地址无效，请稍后重试。";
inline constexpr std::string_view kPackageSizeText = "更新包大小无效，请稍后重试。";
inline constexpr std::string_view kCheckFirstText = "请先检查更新";
inline constexpr std::string_view kDownloadFailedText = "下载或签名校验失败，当前版本可继续使用。请重试。";
inline constexpr std::string_view kDownloadFirstText = "请先下载更新";
inline constexpr std::string_view kWakeFailedText = "无法唤醒便笺";
inline constexpr std::string_view kNotifyFailedText = "无法通知窗口保存";
inline constexpr std::string_view kSaveRequestEndedText = "保存请求已结束";
inline constexpr std::string_view kInvalidReceiptText = "无效保存回执";
inline constexpr std::string_view kUnsavedText = "有内容或设置尚未保存，请检查后重试。";
inline constexpr std::string_view kSaveTimeoutText = "等待保存超时。请完成输入或导入，检查保存状态后重试。";
inline constexpr std::string_view kInstallerFailedText =
    "未能启动安装程序。当前内容已保存，可重试或从官网下载完整安装包修复。";
inline constexpr std::string_view kPrepareEvent = "update-prepare";
inline constexpr std::string_view kEndedEvent = "update-ended";

// The background task of the setup step: the first pass 12 s after it starts, then one an hour
// after each pass ended. Never ends; reports nothing.
asio::awaitable<void> run_automatic_update_check(framework::AppHandle app, std::shared_ptr<Updates> updates);

// The pass both share. Automatic passes run only when automatic checks are on, a day has gone
// by since the last one and no update is known; no pass runs over a downloaded package.
asio::awaitable<tl::expected<UpdateState, std::string>> update_check_pass(framework::AppHandle app,
                                                                          std::shared_ptr<Updates> updates,
                                                                          bool automatic);

// Fetches the package of the update the last check found, verifies it and keeps it in memory.
// Failures of the transfer arrive as the state ("available" with the failure text).
asio::awaitable<tl::expected<UpdateState, std::string>> download_update(framework::AppHandle app,
                                                                        std::shared_ptr<Updates> updates);

// Has every window save, takes the write side of the update gate and starts the verified
// installer, then ends the program and never resumes its caller. A failure after the first
// checks answers the state ("ready" with the failure text).
asio::awaitable<tl::expected<UpdateState, std::string>> update_install(framework::AppHandle app,
                                                                       std::shared_ptr<Updates> updates);

// The body of `update_saved`: one receipt of `window` for the save request `id`.
tl::expected<void, std::string> accept_save_receipt(Updates& updates, std::string_view window, std::uint64_t id,
                                                    bool saved);

}  // namespace quillet::updates
