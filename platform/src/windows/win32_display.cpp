// Monitors with their DPI, the pointer, the display refresh and the display and power settings,
// read from the system at each call. Calls newer than Windows 8 (shcore, the DPI contexts, the
// compositor's) are looked up at run time, so that a system without them takes the fallback.
#include <windows.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/win32_windows.hpp"
#include "system.hpp"

namespace platform::windows {
namespace {

// Looks in the modules already loaded before loading one, and returns null when either the library
// or the export is absent, so callers test the pointer before each use. A library loaded here is
// never freed, which keeps the pointers valid that callers hold in statics for the rest of the
// process.
template <typename Fn>
Fn load(const wchar_t* module, const char* name) {
  HMODULE library = GetModuleHandleW(module);
  if (library == nullptr) library = LoadLibraryW(module);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// MDT_EFFECTIVE_DPI of shcore.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using DwmFlushFn = HRESULT(WINAPI*)();
using DwmGetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
// DWMWA_EXTENDED_FRAME_BOUNDS and DWMWA_CLOAKED.
constexpr DWORD kExtendedFrameBounds = 9;
constexpr DWORD kCloaked = 14;
using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL*);
using SetProcessDpiAwarenessContextFn = BOOL(WINAPI*)(HANDLE);
using GetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)();
using GetAwarenessFromDpiAwarenessContextFn = int(WINAPI*)(HANDLE);

// Windows gives right and bottom as exclusive edges, so plain differences are the size: left 100,
// top 50, right 400, bottom 250 becomes 300 by 200 at 100,50.
PixelRect rect_of(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// Returns 0 when no source gives a DPI; monitor_info_of turns that into a scale of 1.
unsigned dpi_of(HMONITOR monitor, const wchar_t* device) {
  static const auto get_dpi = load<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  if (get_dpi != nullptr) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(get_dpi(monitor, 0, &x, &y)) && x != 0) return x;
  }
  // Before shcore: the device's own logical DPI, one for every monitor of a session.
  int dpi = 0;
  // The monitor's own device context is tried first, then the whole screen's. The two are given
  // back differently: DeleteDC for a created one, ReleaseDC for one from GetDC.
  if (HDC dc = CreateDCW(L"DISPLAY", device, nullptr, nullptr); dc != nullptr) {
    dpi = GetDeviceCaps(dc, LOGPIXELSX);
    DeleteDC(dc);
  } else if (HDC screen = GetDC(nullptr); screen != nullptr) {
    dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? static_cast<unsigned>(dpi) : 0;
}

std::optional<MonitorInfo> info_of(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells the system that this is the extended structure; without it the call fails or
  // leaves szDevice unfilled.
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return monitor_info_of(to_utf8(info.szDevice), rect_of(info.rcMonitor), rect_of(info.rcWork),
                         dpi_of(monitor, info.szDevice), (info.dwFlags & MONITORINFOF_PRIMARY) != 0);
}

class Win32Monitors final : public Monitors {
 public:
  tl::expected<std::vector<MonitorInfo>, std::string> monitors() const override {
    struct Listing {
      std::vector<MonitorInfo> found;
      bool failed = false;
    } listing;
    // The callback captures nothing, as a C callback requires, and reaches the listing through the
    // LPARAM. The enumeration is synchronous, so the local outlives each use of that pointer.
    const BOOL done = EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          auto& out = *reinterpret_cast<Listing*>(data);
          if (auto info = info_of(monitor)) {
            out.found.push_back(std::move(*info));
          } else {
            out.failed = true;
          }
          // Returning FALSE would stop the enumeration, so a monitor that could not be read is
          // only noted and the rest are still visited.
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&listing));
    // One unreadable monitor fails the whole call; a partial list is not passed off as complete.
    if (!done || listing.failed) return last_error();
    return std::move(listing.found);
  }

  tl::expected<std::optional<MonitorInfo>, std::string> monitor_from_point(PixelPoint point) const override {
    // A point outside every monitor gets the nearest one. A null handle still yields an empty
    // optional as a success, while a monitor whose details cannot be read yields an error.
    HMONITOR monitor = MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr) return std::optional<MonitorInfo>{};
    auto info = info_of(monitor);
    if (!info) return last_error();
    return info;
  }
};

class Win32Pointer final : public Pointer {
 public:
  tl::expected<PixelPoint, std::string> cursor_position() const override {
    POINT point{};
    if (!GetCursorPos(&point)) return last_error();
    return PixelPoint{point.x, point.y};
  }
  // The primary button, wherever the user put it.
  bool left_button_down() const override {
    // GetAsyncKeyState reports the physical buttons and ignores the swap setting, so with swapped
    // buttons the primary one is VK_RBUTTON.
    const int key = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    // The high bit means the button is down now; the low bit, about presses since an earlier call,
    // is masked off.
    return (GetAsyncKeyState(key) & 0x8000) != 0;
  }
};

// The display's refresh in Hz; 60 when the system does not say.
unsigned refresh_rate() {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  // A frequency of 0 or 1 stands for the hardware's default rate, not a number of Hz, so it takes
  // the fallback too.
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1) {
    return mode.dmDisplayFrequency;
  }
  return 60;
}

class Win32Vsync final : public Vsync {
 public:
  tl::expected<void, std::string> wait() override {
    static const auto flush = load<DwmFlushFn>(L"dwmapi.dll", "DwmFlush");
    static const auto composing = load<DwmIsCompositionEnabledFn>(L"dwmapi.dll", "DwmIsCompositionEnabled");
    BOOL enabled = FALSE;
    if (flush != nullptr && composing != nullptr && SUCCEEDED(composing(&enabled)) && enabled) (void)flush();
    // A flush that did not block (Wine's returns at once, as does one without a compositor)
    // leaves the rest of the refresh to wait here, so the pump never runs faster than the display.
    std::chrono::steady_clock::time_point until;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // Asked for at the first wait and then kept. At 60 Hz it is 16,666,666 ns.
      if (interval_.count() == 0) interval_ = std::chrono::nanoseconds(1'000'000'000LL / refresh_rate());
      // At 60 Hz, a call 2 ms after last_ sleeps until last_ plus 16.7 ms, while one 16 ms after
      // it returns at once and restarts the count from now. If another waiter has already moved
      // last_ into the future, the difference is negative and this call takes the interval after
      // that one. The first call finds last_ at the clock's epoch, normally long past, and does
      // not sleep.
      until = now - last_ < interval_ / 2 ? last_ + interval_ : now;
      last_ = until;
    }
    // Not under the lock: another waiter takes the refresh after this one.
    std::this_thread::sleep_until(until);
    return {};
  }
  void sleep(base::Clock::Duration duration) override { std::this_thread::sleep_for(duration); }

 private:
  // Guards interval_ and last_, which concurrent waiters share.
  std::mutex mutex_;
  std::chrono::nanoseconds interval_{0};
  std::chrono::steady_clock::time_point last_;
};

class Win32Settings final : public SystemSettings {
 public:
  bool remote_session() const override { return GetSystemMetrics(SM_REMOTESESSION) != 0; }
  // A failed query reads as no high contrast.
  bool high_contrast() const override {
    HIGHCONTRASTW contrast{};
    contrast.cbSize = sizeof(contrast);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  }
  std::optional<PowerStatus> power_status() const override {
    SYSTEM_POWER_STATUS status{};
    if (!GetSystemPowerStatus(&status)) return std::nullopt;
    // MinGW-w64 names SystemStatusFlag, the battery saver byte, by its older name.
    return PowerStatus{status.Reserved1};
  }
};

}  // namespace

MonitorInfo monitor_info_of(std::string name, const PixelRect& bounds, const PixelRect& work, unsigned dpi,
                            bool primary) {
  MonitorInfo info;
  info.name = std::move(name);
  info.bounds = bounds;
  info.work_area = work;
  // 96 DPI is a scale of 1, so 144 gives 1.5.
  info.scale = dpi == 0 ? 1.0 : dpi / 96.0;
  info.primary = primary;
  return info;
}

// The compositor's bounds leave out the invisible resize borders that GetWindowRect can include,
// so they are preferred and the window rectangle is the fallback. Empty when the handle names no
// window.
std::optional<PixelRect> frame_bounds(std::uintptr_t native) {
  static const auto get = load<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute");
  const HWND hwnd = reinterpret_cast<HWND>(native);
  if (!IsWindow(hwnd)) return std::nullopt;
  RECT rect{};
  if (get != nullptr && SUCCEEDED(get(hwnd, kExtendedFrameBounds, &rect, sizeof(rect)))) return rect_of(rect);
  if (!GetWindowRect(hwnd, &rect)) return std::nullopt;
  return rect_of(rect);
}

// A cloaked window is not shown on screen although it can still carry the visible style. The
// attribute holds the reasons as flags, so any nonzero value counts; a failed query or a missing
// compositor library gives false.
bool is_cloaked(std::uintptr_t native) {
  static const auto get = load<DwmGetWindowAttributeFn>(L"dwmapi.dll", "DwmGetWindowAttribute");
  DWORD cloaked = 0;
  return get != nullptr && SUCCEEDED(get(reinterpret_cast<HWND>(native), kCloaked, &cloaked, sizeof(cloaked))) &&
         cloaked != 0;
}

bool ensure_per_monitor_dpi_awareness() {
  static const auto thread_context =
      load<GetThreadDpiAwarenessContextFn>(L"user32.dll", "GetThreadDpiAwarenessContext");
  static const auto awareness_of =
      load<GetAwarenessFromDpiAwarenessContextFn>(L"user32.dll", "GetAwarenessFromDpiAwarenessContext");
  static const auto set_context =
      load<SetProcessDpiAwarenessContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
  // DPI_AWARENESS_PER_MONITOR_AWARE.
  constexpr int kPerMonitor = 2;
  // Checked before setting, because the process awareness can be set only once: a later attempt
  // fails even if the wanted mode is already in force, for instance from the manifest.
  if (thread_context != nullptr && awareness_of != nullptr && awareness_of(thread_context()) == kPerMonitor) {
    return true;
  }
  if (set_context == nullptr) return false;
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then the first version where v2 is unknown.
  if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return true;
  return set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3))) != FALSE;
}

// This and the three accessors below create their object on first use, which the language makes
// thread-safe, and never delete it, so the references stay valid even while other statics are
// destroyed at exit.
Monitors& win32_monitors() {
  static Win32Monitors* monitors = new Win32Monitors();
  return *monitors;
}
Pointer& win32_pointer() {
  static Win32Pointer* pointer = new Win32Pointer();
  return *pointer;
}
Vsync& win32_vsync() {
  static Win32Vsync* vsync = new Win32Vsync();
  return *vsync;
}
SystemSettings& win32_settings() {
  static Win32Settings* settings = new Win32Settings();
  return *settings;
}

}  // namespace platform::windows
