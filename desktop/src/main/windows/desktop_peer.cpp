// Another Windows program on the desktop of quillet.exe's end-to-end test, doing to the
// clipboard, the hot keys and the input what other programs do:
//   desktop_peer secret MARKER TEXT   TEXT copied with the password managers' MARKER format
//   desktop_peer text TEXT            TEXT copied plainly
//   desktop_peer hold TEXT MS         TEXT copied, then the clipboard held open for MS
//   desktop_peer liar                 a picture whose header promises far more than it holds
//   desktop_peer big MB               a text of MB megabytes
//   desktop_peer picture W H SEED     a W by H picture (CF_DIB), its pixels from SEED
//   desktop_peer keys MS TITLE        a visible window that has the keys for MS; with "hotkey"
//                                     after TITLE it first takes Ctrl+Shift+F11
//   desktop_peer stall MS             a low-level mouse hook that does not return, for MS
//   desktop_peer close TITLE          asks the top-level windows titled TITLE to close
// Prints "ready" once it has done its part (for the lasting modes, before waiting); a copy also
// prints the Unix time in microseconds at which its clipboard was closed (for the benchmark).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

HWND make_window(const wchar_t* title, bool visible) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"Quillet.DesktopPeer";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, title, visible ? WS_OVERLAPPEDWINDOW | WS_VISIBLE : WS_POPUP,
                                60, 60, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
  if (visible) SetForegroundWindow(window);
  return window;
}

bool open_clipboard(HWND owner) {
  // As long as the program under test may keep it open.
  for (int i = 0; i < 1000; ++i) {
    if (OpenClipboard(owner)) return true;
    Sleep(10);
  }
  return false;
}

bool put(UINT format, const void* bytes, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
  if (memory == nullptr) return false;
  if (size != 0) {
    void* at = GlobalLock(memory);
    std::memcpy(at, bytes, size);
    GlobalUnlock(memory);
  }
  if (SetClipboardData(format, memory) == nullptr) {
    GlobalFree(memory);
    return false;
  }
  return true;
}

bool put_text(const std::wstring& text) { return put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t)); }

void pump_for(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

DWORD g_stall_end = 0;
// Holds every mouse event of the desktop until the stall ends.
LRESULT CALLBACK stalled_hook(int, WPARAM, LPARAM) {
  const auto left = static_cast<LONG>(g_stall_end - GetTickCount());
  if (left > 0) Sleep(static_cast<DWORD>(left));
  return 0;
}

// The time the change was made, on the clock the Unix side reads.
void print_closed_at() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const auto ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  std::printf("closed at %llu\n", ticks / 10 - 11644473600ULL * 1000000ULL);
}

int ready(bool ok) {
  std::puts(ok ? "ready" : "failed");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  HWND owner = make_window(L"", false);
  if (mode == "secret" && argc == 4) {
    if (!open_clipboard(owner)) return ready(false);
    EmptyClipboard();
    bool ok = put_text(wide(argv[3]));
    const UINT marker = RegisterClipboardFormatW(wide(argv[2]).c_str());
    // "CanIncludeInClipboardHistory" says no with a zero DWORD; the others by being there.
    const DWORD zero = 0;
    ok = ok && put(marker, &zero, sizeof zero);
    CloseClipboard();
    return ready(ok);
  }
  if ((mode == "text" && argc == 3) || (mode == "hold" && argc == 4)) {
    if (!open_clipboard(owner)) return ready(false);
    EmptyClipboard();
    const bool ok = put_text(wide(argv[2]));
    CloseClipboard();
    if (mode == "text") {
      print_closed_at();
      return ready(ok);
    }
    // The change is announced; the reader then finds the clipboard taken.
    const bool held = OpenClipboard(owner) != FALSE;
    ready(ok && held);
    Sleep(static_cast<DWORD>(std::atoi(argv[3])));
    CloseClipboard();
    return 0;
  }
  if (mode == "liar") {
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = 20000;
    header.biHeight = 20000;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::vector<unsigned char> bytes(sizeof header + 64, 0x7f);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (!open_clipboard(owner)) return ready(false);
    EmptyClipboard();
    const bool ok = put(CF_DIB, bytes.data(), bytes.size());
    CloseClipboard();
    return ready(ok);
  }
  if (mode == "big" && argc == 3) {
    const std::size_t units = static_cast<std::size_t>(std::atoi(argv[2])) * 1024 * 1024 / sizeof(wchar_t);
    std::wstring text(units, L'x');
    if (!open_clipboard(owner)) return ready(false);
    EmptyClipboard();
    const bool ok = put_text(text);
    CloseClipboard();
    return ready(ok);
  }
  if (mode == "picture" && argc == 5) {
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const unsigned seed = static_cast<unsigned>(std::atoi(argv[4]));
    if (width <= 0 || height <= 0) return ready(false);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up, as screenshots come
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::vector<unsigned char> bytes(sizeof header + static_cast<std::size_t>(width) * height * 4);
    std::memcpy(bytes.data(), &header, sizeof header);
    // Gradients, as a screenshot compresses rather than noise; the seed makes each one new.
    unsigned char* pixel = bytes.data() + sizeof header;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, pixel += 4) {
        pixel[0] = static_cast<unsigned char>(x + seed);
        pixel[1] = static_cast<unsigned char>(y);
        pixel[2] = static_cast<unsigned char>((x ^ y) >> 3);
        pixel[3] = 0xff;
      }
    }
    if (!open_clipboard(owner)) return ready(false);
    EmptyClipboard();
    const bool ok = put(CF_DIB, bytes.data(), bytes.size());
    CloseClipboard();
    print_closed_at();
    return ready(ok);
  }
  if (mode == "keys" && argc >= 4) {
    HWND window = make_window(wide(argv[3]).c_str(), true);
    bool ok = window != nullptr;
    if (argc == 5 && std::string(argv[4]) == "hotkey") {
      ok = ok && RegisterHotKey(window, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, VK_F11);
    }
    ready(ok);
    pump_for(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "close" && argc == 3) {
    const std::wstring title = wide(argv[2]);
    bool any = false;
    for (HWND window = FindWindowW(nullptr, title.c_str()); window != nullptr; window = FindWindowW(nullptr, title.c_str())) {
      PostMessageW(window, WM_CLOSE, 0, 0);
      any = true;
      // Until the window is gone, so that the next one is another.
      for (int i = 0; i < 200 && IsWindow(window); ++i) Sleep(10);
      if (IsWindow(window)) break;
    }
    return ready(any);
  }
  if (mode == "stall" && argc == 3) {
    g_stall_end = GetTickCount() + static_cast<DWORD>(std::atoi(argv[2]));
    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, stalled_hook, GetModuleHandleW(nullptr), 0);
    ready(hook != nullptr);
    pump_for(static_cast<DWORD>(std::atoi(argv[2])));
    return 0;
  }
  return 2;
}
