// The magnifier facility on the Magnification API. Every host call comes from the sampler's
// thread, which owns the windows and dispatches their paints; the scaling callback runs inside
// that dispatch and finds its host's callback through the root of the magnifier window.
#include "platform/win32_magnifier.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "magnification_api.hpp"
#include "system.hpp"

namespace platform::windows {
namespace {

namespace mag = magnification;

// Captures screen areas through magnifier controls inside host windows that are never shown. After
// initialize has loaded the DLL, create_host builds a popup with a magnifier child; set_source and
// invalidate then ask for a picture, and dispatch runs the paint in which on_scaled hands the
// pixels to the host's callback. Two maps keyed by host window carry the state: the callbacks,
// shared by the whole process, and each object's magnifiers. Each has its own mutex, and the two
// are never held together.
constexpr const wchar_t* kHostClass = L"QuilletBackdropSampler";
constexpr const wchar_t* kHostTitle = L"Quillet local backdrop";
// A message storm must not keep the sampler's thread in one dispatch forever.
constexpr int kMaxDispatched = 4096;

using SetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)(HANDLE context);

HWND hwnd_of(std::uint64_t id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
std::uint64_t id_of(HWND window) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window)); }

LRESULT CALLBACK host_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// The callbacks of the live hosts, by host window: what the scaling callback reaches.
std::mutex& callbacks_mutex() {
  // Allocated once and never freed, like the map below, so a callback arriving during process exit
  // still finds both alive.
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::map<HWND, std::shared_ptr<const ScalingCallback>>& callbacks() {
  static auto* map = new std::map<HWND, std::shared_ptr<const ScalingCallback>>();
  return *map;
}

BOOL CALLBACK on_scaled(HWND magnifier, void* source_data, MAGIMAGEHEADER header, void*, MAGIMAGEHEADER, RECT, RECT,
                        HRGN) {
  // Nothing may leave the system's callback.
  try {
    // The magnifier is a child window, so its root is the host, the key under which create_host
    // stored the callback.
    const HWND host = GetAncestor(magnifier, GA_ROOT);
    std::shared_ptr<const ScalingCallback> callback;
    {
      std::lock_guard lock(callbacks_mutex());
      const auto found = callbacks().find(host);
      // Copying the shared pointer keeps the callback alive if destroy_host erases the entry
      // meanwhile, and lets it run after the lock is released, so it may itself create or destroy
      // hosts without a deadlock.
      if (found != callbacks().end()) callback = found->second;
    }
    if (callback && *callback) {
      (*callback)(id_of(host), ScalingImage{static_cast<const std::uint8_t*>(source_data), header.cbSize, header.width,
                                            header.height, header.stride, header.offset});
    }
  } catch (...) {
  }
  return TRUE;
}

class Magnification final : public Win32Magnifier {
 public:
  explicit Magnification(std::wstring library) : library_(std::move(library)) {}

  std::uint32_t own_process() const override { return GetCurrentProcessId(); }

  std::string refusal() const override {
    std::lock_guard lock(mutex_);
    return refusal_;
  }

  // Loads the DLL, then starts the API on the calling thread; a failure of either ends up as the
  // text that refusal() returns. Success clears an earlier refusal.
  bool initialize() override {
    // The sampler's thread reads the screen in physical pixels, whatever the process declared.
    static const auto set_awareness = reinterpret_cast<SetThreadDpiAwarenessContextFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
    if (set_awareness != nullptr) (void)set_awareness(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
    std::string refused = load();
    if (refused.empty() && !api_.initialize()) refused = "MagInitialize: " + base::os_error_text(static_cast<int>(GetLastError()));
    std::lock_guard lock(mutex_);
    refusal_ = refused;
    initialized_ = refused.empty();
    // Said once for each reason: the sampler asks again for every new sink.
    if (!refused.empty() && told_.insert(refused).second) {
      std::fprintf(stderr, "Desktop capture: %s\n", refused.c_str());
    }
    return initialized_;
  }

  void uninitialize() override {
    bool was = false;
    {
      // The flag is taken and cleared in one locked step, so a second call finds false and
      // MagUninitialize runs once per successful start.
      std::lock_guard lock(mutex_);
      was = initialized_;
      initialized_ = false;
    }
    if (was) (void)api_.uninitialize();
  }

  std::optional<MagnifierHost> create_host(const PixelRect& rect, ScalingCallback callback) override {
    {
      std::lock_guard lock(mutex_);
      if (!initialized_) return std::nullopt;
    }
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = host_proc;
    wc.hInstance = instance;
    wc.lpszClassName = kHostClass;
    (void)RegisterClassW(&wc);  // already there after the first host
    // Created without WS_VISIBLE and never shown afterwards. WS_EX_LAYERED is needed for the
    // SetLayeredWindowAttributes call below.
    const HWND host = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW, kHostClass, kHostTitle,
                                      WS_POPUP, rect.x, rect.y, rect.width, rect.height, nullptr, nullptr, instance,
                                      nullptr);
    if (host == nullptr) return std::nullopt;
    HWND magnifier = nullptr;
    MAGTRANSFORM identity{};
    // Ones on the diagonal mean no scaling: a source of 256 x 128 fills a magnifier of 256 x 128
    // pixel for pixel.
    identity.v[0][0] = identity.v[1][1] = identity.v[2][2] = 1.0F;
    // The chain stops at the first failing step, so the transform and callback are set only on a
    // magnifier that exists.
    const bool made =
        SetLayeredWindowAttributes(host, 0, 255, LWA_ALPHA) &&
        (magnifier = CreateWindowExW(0, mag::kMagnifierClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, rect.width,
                                     rect.height, host, nullptr, instance, nullptr)) != nullptr &&
        api_.set_transform(magnifier, &identity) && api_.set_callback(magnifier, on_scaled);
    if (!made) {
      // Takes the magnifier child along, if it was made. Neither map knows the host yet, so
      // nothing else needs undoing.
      DestroyWindow(host);
      return std::nullopt;
    }
    {
      std::lock_guard lock(callbacks_mutex());
      // Stored before the magnifier is entered below: a host that the other methods can find
      // already has its callback.
      callbacks()[host] = std::make_shared<const ScalingCallback>(std::move(callback));
    }
    std::lock_guard lock(mutex_);
    magnifiers_[host] = magnifier;
    return id_of(host);
  }

  // Resizes host and magnifier together, since a child does not follow its parent's size. The
  // child stays at 0, 0 because its place is relative to the host. False for an unknown host.
  bool move_host(MagnifierHost host, const PixelRect& rect) override {
    const HWND magnifier = magnifier_of(host);
    if (magnifier == nullptr) return false;
    constexpr UINT flags = SWP_NOACTIVATE | SWP_NOZORDER;
    return SetWindowPos(hwnd_of(host), nullptr, rect.x, rect.y, rect.width, rect.height, flags) &&
           SetWindowPos(magnifier, nullptr, 0, 0, rect.width, rect.height, flags);
  }

  bool set_filter(MagnifierHost host, const std::vector<ScreenWindowId>& excluded) override {
    const HWND magnifier = magnifier_of(host);
    if (magnifier == nullptr) return false;
    std::vector<HWND> windows;
    windows.reserve(excluded.size());
    for (const auto id : excluded) windows.push_back(hwnd_of(id));
    return api_.set_filter(magnifier, MW_FILTERMODE_EXCLUDE, static_cast<int>(windows.size()), windows.data());
  }

  void set_source(MagnifierHost host, const PixelRect& source) override {
    // RECT wants edges, not a size: a source at 200, 150 of 256 x 128 becomes 200, 150, 456, 278.
    if (const HWND magnifier = magnifier_of(host)) {
      (void)api_.set_source(magnifier, RECT{source.x, source.y, source.x + source.width, source.y + source.height});
    }
  }

  void invalidate(MagnifierHost host) override {
    // Only marks the magnifier for repainting; the paint, and with it the callback, comes in a
    // later dispatch().
    if (const HWND magnifier = magnifier_of(host)) (void)InvalidateRect(magnifier, nullptr, FALSE);
  }

  // The magnifier entry goes first, so later calls for this host refuse; the callback goes last,
  // so a paint during the destruction still finds it. DestroyWindow works only on the thread that
  // created the window.
  void destroy_host(MagnifierHost host) override {
    {
      std::lock_guard lock(mutex_);
      magnifiers_.erase(hwnd_of(host));
    }
    (void)DestroyWindow(hwnd_of(host));  // and its magnifier; a failure changes nothing here
    std::lock_guard lock(callbacks_mutex());
    callbacks().erase(hwnd_of(host));
  }

  std::optional<std::vector<std::pair<ScreenWindowId, std::uint32_t>>> enumerate() const override {
    std::vector<std::pair<ScreenWindowId, std::uint32_t>> listed;
    // Captures nothing, so it converts to the plain function pointer EnumWindows takes; the list
    // travels through the LPARAM instead. Returning TRUE keeps the enumeration going.
    const auto collect = [](HWND window, LPARAM into) -> BOOL {
      DWORD process = 0;
      (void)GetWindowThreadProcessId(window, &process);
      reinterpret_cast<std::vector<std::pair<ScreenWindowId, std::uint32_t>>*>(into)->emplace_back(id_of(window),
                                                                                                  process);
      return TRUE;
    };
    if (!EnumWindows(collect, reinterpret_cast<LPARAM>(&listed))) return std::nullopt;
    return listed;
  }

  bool is_visible(ScreenWindowId id) const override { return IsWindowVisible(hwnd_of(id)) != FALSE; }

  void dispatch() override {
    MSG message;
    // The null window takes messages for all windows of the calling thread. Whatever exceeds the
    // limit stays queued for the next call.
    for (int i = 0; i < kMaxDispatched && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

 private:
  struct Api {
    mag::InitializeFn initialize = nullptr;
    mag::UninitializeFn uninitialize = nullptr;
    mag::SetWindowSourceFn set_source = nullptr;
    mag::SetWindowTransformFn set_transform = nullptr;
    mag::SetWindowFilterListFn set_filter = nullptr;
    mag::SetImageScalingCallbackFn set_callback = nullptr;
  };

  // The DLL and every entry point, or why not. Kept loaded once found: callbacks may still be
  // on their way while hosts close.
  std::string load() {
    // api_ is assigned only as a complete set, so one non-null entry proves that all were found.
    if (api_.initialize != nullptr) return {};
    const std::wstring name = library_.empty() ? L"magnification.dll" : library_;
    // The system's own copy alone: a DLL of that name beside the program is never taken.
    const HMODULE module = library_.empty() ? LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                                            : LoadLibraryExW(name.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) return to_utf8(name) + ": " + base::os_error_text(static_cast<int>(GetLastError()));
    // Filled locally first, so a DLL lacking an entry leaves api_ untouched and a later initialize
    // tries again.
    Api api;
    std::string missing;
    // Casts each address to the type of the member it fills and gathers the absent names, so one
    // refusal lists them all, separated by commas.
    const auto find = [&](auto& into, const char* entry) {
      into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(
          reinterpret_cast<void*>(GetProcAddress(module, entry)));
      if (into == nullptr) missing += missing.empty() ? entry : std::string(", ") + entry;
    };
    find(api.initialize, "MagInitialize");
    find(api.uninitialize, "MagUninitialize");
    find(api.set_source, "MagSetWindowSource");
    find(api.set_transform, "MagSetWindowTransform");
    find(api.set_filter, "MagSetWindowFilterList");
    find(api.set_callback, "MagSetImageScalingCallback");
    if (!missing.empty()) {
      FreeLibrary(module);
      return to_utf8(name) + " lacks " + missing;
    }
    api_ = api;
    return {};
  }

  // Null for a host never created or already destroyed, which callers take as their cue to do
  // nothing. The lock ends here, before any window call is made.
  HWND magnifier_of(MagnifierHost host) const {
    std::lock_guard lock(mutex_);
    const auto found = magnifiers_.find(hwnd_of(host));
    return found == magnifiers_.end() ? nullptr : found->second;
  }

  const std::wstring library_;
  Api api_;  // written by the first successful load, on the sampler's thread
  // Guards the four members below, but not api_ or the callbacks map.
  mutable std::mutex mutex_;
  bool initialized_ = false;
  std::string refusal_;
  std::set<std::string> told_;
  std::map<HWND, HWND> magnifiers_;  // host -> its magnifier
};

}  // namespace

std::unique_ptr<Win32Magnifier> make_win32_magnifier(std::wstring library) {
  return std::make_unique<Magnification>(std::move(library));
}

Win32Magnifier& win32_magnifier() {
  // Released from its unique_ptr and never destroyed, so the reference stays valid until the
  // process ends.
  static Win32Magnifier* magnifier = make_win32_magnifier().release();
  return *magnifier;
}

}  // namespace platform::windows
