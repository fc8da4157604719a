// DwmFlush as the display refresh, from dwmapi.dll loaded on first use.
#include "platform/dwm_vsync.hpp"

#include <windows.h>

#include <string>
#include <thread>

#include "base/os_error.hpp"

namespace platform::windows {
namespace {

using Flush = HRESULT(WINAPI*)();
using IsCompositionEnabled = HRESULT(WINAPI*)(BOOL*);

class DwmVsync final : public Vsync {
 public:
  DwmVsync() {
    if (HMODULE dwm = LoadLibraryW(L"dwmapi.dll")) {
      flush_ = reinterpret_cast<Flush>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmFlush")));
      enabled_ = reinterpret_cast<IsCompositionEnabled>(
          reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
    }
  }

  tl::expected<void, std::string> wait() override {
    if (flush_ == nullptr) return tl::unexpected(std::string(kVsyncUnavailableText) + ": dwmapi.dll has no DwmFlush");
    // Without composition a flush has no frame to wait for and may answer at once (Wine's does):
    // the caller's own pace is then the only one.
    BOOL enabled = FALSE;
    if (enabled_ == nullptr || FAILED(enabled_(&enabled)) || !enabled) {
      return tl::unexpected(std::string(kVsyncUnavailableText) + ": desktop composition is off");
    }
    if (const HRESULT hr = flush_(); FAILED(hr)) {
      return tl::unexpected(std::string(kVsyncUnavailableText) + ": DwmFlush: " +
                            base::os_error_text(static_cast<int>(hr)));
    }
    return {};
  }

  void sleep(base::Clock::Duration duration) override { std::this_thread::sleep_for(duration); }

 private:
  Flush flush_ = nullptr;
  IsCompositionEnabled enabled_ = nullptr;
};

}  // namespace

Vsync& dwm_vsync() {
  static DwmVsync* vsync = new DwmVsync();
  return *vsync;
}

}  // namespace platform::windows
