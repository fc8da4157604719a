// The paste target and the synthetic paste: recording the window the user was typing in when
// the clipboard window opened, checking it still stands, locating its caret, and the reader
// thread's steps after a write (integrity check, waiting for the user's keys, handing the focus
// back, Ctrl+V), each re-checking that the session is still wanted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "clipboard/history.hpp"
#include "clipboard/reader.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"

namespace quillet::clipboard_history {

inline constexpr std::string_view kTargetFocusUnreadableText = "无法读取目标焦点";
inline constexpr std::string_view kIntegrityUnreadableText = "无法检查目标权限";
inline constexpr std::string_view kTargetElevatedText = "目标权限更高；未发送粘贴";
inline constexpr std::string_view kSessionReplacedText = "剪贴板会话已取消或内容被替换；未发送粘贴";
inline constexpr std::string_view kTargetChangedText = "原目标窗口已关闭或改变";
inline constexpr std::string_view kReleaseKeysText = "请松开修饰键后重试";
inline constexpr std::string_view kFocusNotRestoredText = "无法恢复原目标焦点；未发送粘贴";
inline constexpr std::string_view kKeysChangedText = "按键状态已改变；未发送粘贴";
inline constexpr std::string_view kPasteRefusedText = "系统拒绝或未完整发送粘贴；请检查目标权限";

struct PasteSystem {
  platform::Desktop& desktop;
  platform::Input& input;
  platform::Clipboard& clipboard;
  std::uint32_t own_process = 0;
  std::uint32_t reader_thread = 0;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

tl::expected<PasteTarget, std::string> capture_paste_target(const platform::Desktop& desktop,
                                                            const platform::Input& input);
bool is_paste_target_window_valid(const platform::Desktop& desktop, const PasteTarget& target);
bool is_target_focus_unchanged(const platform::Desktop& desktop, const platform::Input& input,
                               const PasteTarget& target);
// The caret's lower left corner on the screen, when the target still has it where it was.
std::optional<platform::PixelPoint> locate_target_caret(const platform::Desktop& desktop,
                                                        const platform::Input& input, const PasteTarget& target);
bool any_paste_key_held(const platform::Input& input);

// The steps after the write of `request`, which left the clipboard at sequence `written`.
UseReply paste_into_target(const PasteSystem& system, const Shared& shared, const UseRequest& request,
                           std::uint32_t written);

}  // namespace quillet::clipboard_history
