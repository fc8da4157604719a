// The clipboard window's session as the commands of its page see it.
#pragma once

#include <cstdint>

#include "framework/app.hpp"

namespace quillet::clipboard_history::window {

inline constexpr std::string_view kClosedSessionText = "剪贴板会话已关闭";

// True while the clipboard window is open with this session id.
bool is_current_clipboard_session(const framework::AppHandle& app, std::uint64_t session);

// Ends the session when it is the open one: its running use is abandoned, the page is told
// with "clipboard-hide" and the window is hidden. An older session changes nothing.
void hide_clipboard_window(const framework::AppHandle& app, std::uint64_t session);

}  // namespace quillet::clipboard_history::window
