// The Win32 backends of the desktop facilities, for the choice: receivers of the system's
// broadcasts, the clipboard, hot keys, synthetic input and the current user's registry hive.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/accessibility.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/input.hpp"
#include "platform/registry.hpp"

namespace platform::windows {

// The session's desktop. Receivers are hidden top-level windows of the calling thread: they hear
// WM_SETTINGCHANGE, WM_DISPLAYCHANGE, WM_POWERBROADCAST, WM_DWMCOMPOSITIONCHANGED,
// WM_DWMCOLORIZATIONCOLORCHANGED and WM_CLIPBOARDUPDATE. Window-event hooks are out of context and the mouse hook low-level, both
// called on the installing thread's loop (the mouse hook only from a UI thread). Lives for the
// process.
Desktop& win32_desktop();

// The system clipboard, with a window of its own (on its own thread) that opens and owns it.
tl::expected<std::unique_ptr<Clipboard>, std::string> open_win32_clipboard();

// A new holder of hot keys: a message-only window on a thread of its own. A handler runs on the
// UI thread that registered it (on the hot-key thread when registered off any UI thread).
std::shared_ptr<GlobalShortcuts> make_win32_global_shortcuts();

// The key code of a shortcut's key name; 0 when this keyboard has none.
unsigned virtual_key_of(std::string_view code);

Registry& win32_registry();
// Other programs' carets: UI Automation when CUIAutomation8 can be made, and the accessible
// caret object. Callable from any thread, which joins the multithreaded apartment.
Accessibility& win32_accessibility();
// Keys and focus from the system; the rest (thread input, integrity) too.
Input& win32_input();

}  // namespace platform::windows
