// The session's keyboard: key state, synthetic key presses, each GUI thread's focus and caret,
// and each process's integrity level.
#include <windows.h>

#include "system.hpp"
#include "platform/win32_desktop.hpp"

namespace platform::windows {
namespace {

// Answers keyboard, focus and integrity questions through Win32, with window handles travelling as
// DesktopWindowId integers that the two helpers here convert. The class keeps no state between
// calls. SetFocus reaches only windows of the calling thread's input queue, so a caller aiming at
// another thread's window joins the queues with attach_thread_input before set_focus and parts
// them afterwards.
HWND to_window(DesktopWindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
DesktopWindowId from_window(HWND window) { return static_cast<DesktopWindowId>(reinterpret_cast<std::uintptr_t>(window)); }

class Win32Input final : public Input {
 public:
  bool key_down(std::uint16_t key) const override { return (GetAsyncKeyState(key) & 0x8000) != 0; }

  std::size_t send_input(const std::vector<KeyInput>& inputs) override {
    if (inputs.empty()) return 0;
    std::vector<INPUT> events(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      events[i].type = INPUT_KEYBOARD;
      events[i].ki.wVk = inputs[i].key;
      events[i].ki.wScan = static_cast<WORD>(MapVirtualKeyW(inputs[i].key, MAPVK_VK_TO_VSC));
      events[i].ki.dwFlags = inputs[i].up ? KEYEVENTF_KEYUP : 0;
    }
    // The number of events inserted, which may be lower than the number asked for.
    return SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  }

  std::optional<GuiThreadInfo> thread_info(std::uint32_t thread) const override {
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(thread, &info)) return std::nullopt;
    GuiThreadInfo out;
    out.focus = from_window(info.hwndFocus);
    out.caret_window = from_window(info.hwndCaret);
    // Edges become a size: a caret from left 10 to right 12 gets width 2. The place is relative to
    // the caret window's client area.
    out.caret = PixelRect{info.rcCaret.left, info.rcCaret.top, info.rcCaret.right - info.rcCaret.left,
                          info.rcCaret.bottom - info.rcCaret.top};
    return out;
  }

  bool set_focus(DesktopWindowId window) override {
    // SetFocus answers the previous focus, which may be none.
    SetFocus(to_window(window));
    // The focus is asked again because a null answer from SetFocus can mean a failure or merely no
    // earlier focus.
    return GetFocus() == to_window(window);
  }

  bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) override {
    return AttachThreadInput(from, to, attach ? TRUE : FALSE) != FALSE;
  }

  tl::expected<std::uint32_t, std::string> integrity_level(std::uint32_t process) const override {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr) return last_error();
    HANDLE token = nullptr;
    const BOOL opened = OpenProcessToken(handle, TOKEN_QUERY, &token);
    // Read before CloseHandle, which may overwrite the thread's last error.
    const DWORD open_error = GetLastError();
    CloseHandle(handle);
    if (!opened) return os_error(open_error);
    DWORD size = 0;
    // Expected to fail: with no buffer it only reports the bytes needed, since a SID of variable
    // length follows the label.
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    std::vector<std::byte> buffer(size == 0 ? sizeof(TOKEN_MANDATORY_LABEL) : size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
      const DWORD error = GetLastError();
      CloseHandle(token);
      return os_error(error);
    }
    CloseHandle(token);
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
    const PSID sid = label->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count == 0) return os_error(ERROR_INVALID_SID);
    // The level is the last sub-authority: S-1-16-8192 has just one, so index 0 yields 8192,
    // medium integrity.
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1U));
  }
};

}  // namespace

Input& win32_input() {
  static Win32Input* input = new Win32Input();
  return *input;
}

}  // namespace platform::windows
