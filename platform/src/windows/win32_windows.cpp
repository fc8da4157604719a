// The window model in front of Win32: every call goes to the model first (its answer and its
// subclass chain are the semantics callers rely on), then the same call is made on the HWND, on
// the thread that owns every HWND of the program. Outside changes are posted to that thread and
// applied to the model once the window procedure has returned.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/testing/native_window_model.hpp"
#include "platform/win32_windows.hpp"
#include "system.hpp"
#include "window_thread.hpp"

namespace platform {
namespace {

constexpr UINT kOutsideMessage = WM_APP + 0x61;
constexpr std::uint32_t kVisibleStyle = WS_VISIBLE;

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

DwmSetWindowAttributeFn dwm_set_window_attribute() {
  static const DwmSetWindowAttributeFn fn = [] {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    return dwm == nullptr ? nullptr
                          : reinterpret_cast<DwmSetWindowAttributeFn>(
                                reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
  }();
  return fn;
}

UINT swp_flags(std::uint32_t flags) {
  UINT out = SWP_NOACTIVATE;
  if (flags & kNoSize) out |= SWP_NOSIZE;
  if (flags & kNoMove) out |= SWP_NOMOVE;
  if (flags & kNoZOrder) out |= SWP_NOZORDER;
  if (flags & kFrameChanged) out |= SWP_FRAMECHANGED;
  if (flags & kShowWindow) out |= SWP_SHOWWINDOW;
  if (flags & kHideWindow) out |= SWP_HIDEWINDOW;
  if (flags & kNoOwnerZOrder) out |= SWP_NOOWNERZORDER;
  return out;
}

// A region of the window's own rectangles; null for none.
HRGN region_of(const std::vector<RegionRect>& rects) {
  std::vector<std::uint8_t> block(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  auto* data = reinterpret_cast<RGNDATA*>(block.data());
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(rects.size());
  data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  RECT bounds{0, 0, 0, 0};
  auto* out = reinterpret_cast<RECT*>(data->Buffer);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    out[i] = RECT{rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
    if (i == 0) {
      bounds = out[i];
    } else {
      bounds.left = std::min(bounds.left, out[i].left);
      bounds.top = std::min(bounds.top, out[i].top);
      bounds.right = std::max(bounds.right, out[i].right);
      bounds.bottom = std::max(bounds.bottom, out[i].bottom);
    }
  }
  data->rdh.rcBound = bounds;
  return ExtCreateRegion(nullptr, static_cast<DWORD>(block.size()), data);
}

// A layered window's bitmap, kept between frames so that a motion does not make one per frame:
// a picture that grows every frame (an expand) is drawn into the top-left of a bitmap made with
// room to spare, and one far smaller than the bitmap gets a bitmap of its own size again.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  void* bits = nullptr;
  std::int32_t width = 0, height = 0;  // the bitmap's, at least the picture's

  void release() {
    if (dc != nullptr) {
      SelectObject(dc, previous);
      DeleteDC(dc);
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    *this = {};
  }
  // A side of the bitmap for a picture's side `need`: the held one while it is long enough, else
  // half again as long (at least `need`), rounded up to 64 pixels.
  static std::int32_t room(std::int32_t need, std::int32_t held) {
    if (need <= held) return held;
    const std::int64_t grown = std::max<std::int64_t>(need, static_cast<std::int64_t>(held) * 3 / 2);
    return static_cast<std::int32_t>(std::min<std::int64_t>((grown + 63) / 64 * 64, INT32_MAX));
  }
  // The bitmap is kept while it holds the picture and the picture covers a quarter of it.
  bool fit(std::int32_t need_w, std::int32_t need_h) {
    if (dc != nullptr && need_w <= width && need_h <= height &&
        static_cast<std::int64_t>(need_w) * need_h * 4 >= static_cast<std::int64_t>(width) * height) {
      return true;
    }
    const bool kept = dc != nullptr &&
                      static_cast<std::int64_t>(need_w) * need_h * 4 >= static_cast<std::int64_t>(width) * height;
    const std::int32_t w = kept ? room(need_w, width) : need_w;
    const std::int32_t h = kept ? room(need_h, height) : need_h;
    release();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return false;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) {
      DeleteDC(dc);
      dc = nullptr;
      return false;
    }
    previous = SelectObject(dc, bitmap);
    width = w;
    height = h;
    return true;
  }
};

struct Native {
  HWND hwnd = nullptr;
  Surface surface;
};

struct Outside {
  enum class Kind { moved, destroyed };
  Kind kind;
  std::uint64_t handle;
  RECT rect;
};

class Win32WindowSystem final : public Win32Windows {
 public:
  explicit Win32WindowSystem(WindowModel& model) : model_(model) {}

  tl::expected<void, std::string> start() {
    auto thread = shared_thread();
    if (!thread) return tl::unexpected(thread.error());
    thread_ = *thread;
    thread_->call([this] { live()[id_] = this; });
    return {};
  }

  ~Win32WindowSystem() override {
    std::vector<std::uint64_t> handles;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [handle, native] : natives_) handles.push_back(handle);
    }
    thread_->call([&] {
      for (const auto handle : handles) {
        if (HWND hwnd = take(handle)) DestroyWindow(hwnd);
      }
      // A notice still queued for this instance finds nobody.
      live().erase(id_);
    });
  }

  bool shows_window_pictures() const override { return true; }

  // The system's class is registered whatever the model answers: the model may know the name
  // from before this window system was opened over it.
  bool register_class(std::string_view name) override {
    const bool fresh = model_.register_class(name);
    const std::wstring wide = windows::to_wide(name);
    thread_->call([&] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = &Win32WindowSystem::window_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
      wc.lpszClassName = wide.c_str();
      // Already registered by an earlier instance of this facility in the process: still usable.
      (void)RegisterClassExW(&wc);
    });
    return fresh;
  }

  WindowHandle create_window(const WindowSpec& spec) override {
    const WindowHandle handle = model_.create_window(spec);
    if (!handle) return handle;
    const HWND owner = hwnd_of(spec.owner);
    const std::wstring class_name = windows::to_wide(spec.class_name);
    const std::wstring title = windows::to_wide(spec.title);
    HWND hwnd = nullptr;
    thread_->call([&] {
      ++applying_;
      hwnd = CreateWindowExW(spec.ex_style, class_name.c_str(), title.c_str(), spec.style & ~kVisibleStyle, spec.x,
                             spec.y, spec.width, spec.height, owner, nullptr, GetModuleHandleW(nullptr), this);
      --applying_;
      if (hwnd != nullptr) {
        std::lock_guard lock(mutex_);
        natives_[handle.value].hwnd = hwnd;
        handles_[hwnd] = handle.value;
      }
    });
    if (hwnd == nullptr) {
      model_.destroy_window(handle);
      return {};
    }
    return handle;
  }

  bool destroy_window(WindowHandle window) override {
    if (hwnd_of(window) == nullptr) {
      // Gone from outside: the queued end may not have reached the model yet.
      drain_outside();
      return false;
    }
    const bool destroyed = model_.destroy_window(window);
    if (!destroyed) return false;
    thread_->call([&] {
      HWND hwnd = take(window.value);
      if (hwnd == nullptr) return;
      ++applying_;
      DestroyWindow(hwnd);
      --applying_;
    });
    return true;
  }

  bool is_window(WindowHandle window) const override {
    const HWND hwnd = hwnd_of(window);
    return hwnd != nullptr && IsWindow(hwnd) && model_.is_window(window);
  }

  // As the system holds them: it adds a caption to an overlapped window, an edge to a framed one.
  // Visibility is is_visible's.
  std::uint32_t style(WindowHandle window) const override {
    const HWND hwnd = hwnd_of(window);
    return hwnd == nullptr ? 0 : static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & ~kVisibleStyle;
  }
  std::uint32_t ex_style(WindowHandle window) const override {
    const HWND hwnd = hwnd_of(window);
    return hwnd == nullptr ? 0 : static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  }

  void set_style(WindowHandle window, std::uint32_t style) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return;
    model_.set_style(window, style);
    on_thread([&] {
      const LONG_PTR visible = GetWindowLongPtrW(hwnd, GWL_STYLE) & kVisibleStyle;
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style & ~kVisibleStyle) | visible);
    });
  }

  void set_ex_style(WindowHandle window, std::uint32_t ex_style) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return;
    model_.set_ex_style(window, ex_style);
    on_thread([&] {
      // The topmost bit is the z-order's, kept as the system holds it.
      const LONG_PTR topmost = GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST;
      SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style & ~WS_EX_TOPMOST) | topmost);
    });
  }

  bool set_window_pos(WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height, std::uint32_t flags) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return false;
    const HWND after = insert_after(place);
    if (!model_.set_window_pos(window, place, x, y, width, height, flags)) return false;
    bool done = false;
    on_thread([&] {
      done = SetWindowPos(hwnd, after, x, y, width, height, swp_flags(flags) | z_flags(place, after)) != FALSE;
    });
    return done;
  }

  void show_window(WindowHandle window, bool show) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return;
    model_.show_window(window, show);
    on_thread([&] { ShowWindow(hwnd, show ? SW_SHOWNA : SW_HIDE); });
  }

  bool is_visible(WindowHandle window) const override {
    const HWND hwnd = hwnd_of(window);
    return hwnd != nullptr && IsWindowVisible(hwnd) != FALSE;
  }
  bool is_iconic(WindowHandle window) const override {
    const HWND hwnd = hwnd_of(window);
    return hwnd != nullptr && IsIconic(hwnd) != FALSE;
  }

  bool set_window_region(WindowHandle window, RegionHandle region, bool redraw) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return false;
    if (!model_.set_window_region(window, region, redraw)) return false;
    const auto record = model_.record(window);
    if (!record) return false;
    bool done = false;
    on_thread([&] {
      HRGN rgn = record->region ? region_of(*record->region) : nullptr;
      if (record->region && rgn == nullptr) return;
      done = SetWindowRgn(hwnd, rgn, redraw ? TRUE : FALSE) != 0;
      // The system owns the region only once it took it.
      if (!done && rgn != nullptr) DeleteObject(rgn);
    });
    return done;
  }

  bool update_layered_window(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                             std::int32_t height, DcHandle source, std::int32_t source_x,
                             std::int32_t source_y) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return false;
    if (!model_.update_layered_window(window, x, y, width, height, source, source_x, source_y)) return false;
    bool done = false;
    on_thread([&] {
      Surface* surface = nullptr;
      {
        std::lock_guard lock(mutex_);
        const auto found = natives_.find(window.value);
        if (found == natives_.end()) return;
        surface = &found->second.surface;
      }
      // Only this thread touches a window's surface. The picture is the model's as it is now,
      // copied once, row by row into the bitmap's top-left.
      POINT at{};
      SIZE size{};
      bool fitted = false;
      if (!model_.read_picture(window, [&](const LayeredPicture& picture) {
            if (!surface->fit(picture.width, picture.height)) return;
            fitted = true;
            at = {picture.x, picture.y};
            size = {picture.width, picture.height};
            auto* const bits = static_cast<std::uint32_t*>(surface->bits);
            for (std::int32_t row = 0; row < picture.height; ++row) {
              const auto from = picture.pixels.begin() + static_cast<std::ptrdiff_t>(row) * picture.width;
              std::copy(from, from + picture.width, bits + static_cast<std::ptrdiff_t>(row) * surface->width);
            }
          }) ||
          !fitted) {
        return;
      }
      GdiFlush();
      POINT from{0, 0};
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      done = UpdateLayeredWindow(hwnd, nullptr, &at, &size, surface->dc, &from, 0, &blend, ULW_ALPHA) != FALSE;
    });
    return done;
  }

  // The system's answer: where the compositor lacks the attribute the caller falls back.
  bool set_attribute(WindowHandle window, std::uint32_t attribute, std::uint32_t value) override {
    const HWND hwnd = hwnd_of(window);
    if (hwnd == nullptr) return false;
    if (!model_.set_attribute(window, attribute, value)) return false;
    const auto fn = dwm_set_window_attribute();
    if (fn == nullptr) return false;
    const DWORD word = value;
    return SUCCEEDED(fn(hwnd, attribute, &word, sizeof(word)));
  }

  bool set_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id, std::uintptr_t reference) override {
    if (hwnd_of(window) == nullptr) return false;
    return model_.set_subclass(window, proc, id, reference);
  }
  bool remove_subclass(WindowHandle window, SubclassProc proc, std::uintptr_t id) override {
    return model_.remove_subclass(window, proc, id);
  }
  std::intptr_t def_subclass_proc(WindowHandle window, WindowMessage message, std::uintptr_t wparam,
                                  std::intptr_t lparam) override {
    return model_.def_subclass_proc(window, message, wparam, lparam);
  }

  DeferBatch begin_defer(int expected) override {
    const DeferBatch batch = model_.begin_defer(expected);
    if (batch) {
      std::lock_guard lock(mutex_);
      batches_[batch.value];
    }
    return batch;
  }

  bool defer(DeferBatch batch, WindowHandle window, ZPlace place, std::int32_t x, std::int32_t y,
             std::int32_t width, std::int32_t height, std::uint32_t flags) override {
    const HWND hwnd = hwnd_of(window);
    const HWND after = insert_after(place);
    // A window gone from outside fails the batch as an unknown one does.
    const bool done = hwnd != nullptr && model_.defer(batch, window, place, x, y, width, height, flags);
    std::lock_guard lock(mutex_);
    if (!done) {
      if (hwnd == nullptr) (void)model_.defer(batch, WindowHandle{}, place, x, y, width, height, flags);
      batches_.erase(batch.value);
      return false;
    }
    batches_[batch.value].push_back({hwnd, after, x, y, width, height, swp_flags(flags) | z_flags(place, after)});
    return true;
  }

  bool end_defer(DeferBatch batch) override {
    std::vector<Deferred> moves;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = batches_.find(batch.value); found != batches_.end()) {
        moves = std::move(found->second);
        batches_.erase(found);
      }
    }
    if (!model_.end_defer(batch)) return false;
    if (moves.empty()) return true;
    bool done = false;
    on_thread([&] {
      HDWP defer = BeginDeferWindowPos(static_cast<int>(moves.size()));
      for (const auto& move : moves) {
        if (defer == nullptr) break;
        // A window destroyed since it joined the batch is left out, as the model leaves it.
        if (!IsWindow(move.hwnd)) continue;
        defer = DeferWindowPos(defer, move.hwnd, move.after, move.x, move.y, move.width, move.height, move.flags);
      }
      done = defer != nullptr && EndDeferWindowPos(defer) != FALSE;
    });
    return done;
  }

  // The system's order of the program's windows, front first.
  // EnumWindows, not a GW_HWNDNEXT walk: under Wine a thread's IME window leads such a walk astray.
  std::vector<WindowHandle> z_order() const override {
    std::vector<HWND> all;
    EnumWindows(
        [](HWND hwnd, LPARAM list) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    std::vector<WindowHandle> order;
    std::lock_guard lock(mutex_);
    for (HWND hwnd : all) {
      if (const auto found = handles_.find(hwnd); found != handles_.end()) order.push_back({found->second});
    }
    return order;
  }

  // On the windows' thread, where each call inside runs without a hand-over of its own.
  void run_together(const std::function<void()>& calls) override { thread_->call(calls); }

  std::uintptr_t native(WindowHandle window) const override {
    return reinterpret_cast<std::uintptr_t>(hwnd_of(window));
  }

  void drain_outside() override {
    std::vector<Outside> outside;
    {
      std::lock_guard lock(mutex_);
      outside.swap(outside_);
    }
    for (const auto& change : outside) {
      const WindowHandle window{change.handle};
      if (change.kind == Outside::Kind::destroyed) {
        model_.destroy_window(window);
        continue;
      }
      // The model follows the system as it is now (a later call of ours may have moved it since),
      // and its chain hears the move; the HWND is already there.
      const HWND hwnd = hwnd_of(window);
      RECT now{};
      const auto record = model_.record(window);
      if (hwnd == nullptr || !record || !GetWindowRect(hwnd, &now)) continue;
      if (record->rect == RegionRect{now.left, now.top, now.right, now.bottom}) continue;
      model_.set_window_pos(window, ZPlace::none(), now.left, now.top, now.right - now.left, now.bottom - now.top,
                            kNoZOrder | kNoActivate);
    }
  }

 private:
  struct Deferred {
    HWND hwnd;
    HWND after;
    std::int32_t x, y, width, height;
    UINT flags;
  };

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32WindowSystem*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) self->heard(hwnd, message, lparam);
    // A press on a window that takes no activation leaves the foreground where it was, also
    // where the system would activate it anyway (Wine does for a window without a frame).
    if (message == WM_MOUSEACTIVATE && (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) {
      return MA_NOACTIVATE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  // On the window thread: a change none of our calls made is queued for after this message.
  void heard(HWND hwnd, UINT message, LPARAM lparam) {
    if (message == WM_WINDOWPOSCHANGED && applying_ == 0) {
      const auto* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      if ((pos->flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE)) return;
      RECT rect{};
      if (!GetWindowRect(hwnd, &rect)) return;
      queue(hwnd, Outside::Kind::moved, rect);
    } else if (message == WM_NCDESTROY) {
      std::uint64_t handle = 0;
      {
        std::lock_guard lock(mutex_);
        const auto found = handles_.find(hwnd);
        if (found == handles_.end()) return;  // our own destroy took it already
        handle = found->second;
      }
      take(handle);
      std::lock_guard lock(mutex_);
      outside_.push_back({Outside::Kind::destroyed, handle, {}});
      PostMessageW(thread_->window(), kOutsideMessage, static_cast<WPARAM>(id_), 0);
    }
  }

  void queue(HWND hwnd, Outside::Kind kind, RECT rect) {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(hwnd);
    if (found == handles_.end()) return;
    outside_.push_back({kind, found->second, rect});
    PostMessageW(thread_->window(), kOutsideMessage, static_cast<WPARAM>(id_), 0);
  }

  // Forgets the window's HWND (and frees its surface); the HWND, or null when there was none.
  HWND take(std::uint64_t handle) {
    Native native;
    {
      std::lock_guard lock(mutex_);
      const auto found = natives_.find(handle);
      if (found == natives_.end()) return nullptr;
      native = found->second;
      handles_.erase(native.hwnd);
      natives_.erase(found);
    }
    native.surface.release();
    return native.hwnd;
  }

  HWND hwnd_of(WindowHandle window) const {
    std::lock_guard lock(mutex_);
    const auto found = natives_.find(window.value);
    return found == natives_.end() ? nullptr : found->second.hwnd;
  }

  HWND insert_after(ZPlace place) const {
    switch (place.kind) {
      case ZPlace::Kind::topmost: return HWND_TOPMOST;
      case ZPlace::Kind::after: return hwnd_of(place.window);
      case ZPlace::Kind::none: return nullptr;
    }
    return nullptr;
  }
  // A place the system cannot take (no such window) leaves the z-order, as the model does.
  static UINT z_flags(ZPlace place, HWND after) {
    return place.kind == ZPlace::Kind::none || (place.kind == ZPlace::Kind::after && after == nullptr)
               ? SWP_NOZORDER
               : 0;
  }

  // Runs a call on the HWNDs' thread, marked as ours.
  template <typename Fn>
  void on_thread(Fn&& fn) {
    thread_->call([&] {
      ++applying_;
      fn();
      --applying_;
    });
  }

  // The HWNDs' thread, one for the process and never ended: under Wine a thread's end runs the
  // destructors of its thread_local objects (the model's dispatch stack) on freed memory.
  static tl::expected<windows::WindowThread*, std::string> shared_thread() {
    static std::mutex starting;
    static windows::WindowThread* thread = nullptr;
    std::lock_guard lock(starting);
    if (thread != nullptr) return thread;
    auto started = windows::WindowThread::start([](HWND, UINT message, WPARAM wparam, LPARAM, LRESULT& result) {
      if (message != kOutsideMessage) return false;
      if (const auto found = live().find(static_cast<std::uint64_t>(wparam)); found != live().end()) {
        found->second->drain_outside();
      }
      result = 0;
      return true;
    });
    if (!started) return tl::unexpected(started.error());
    thread = started->release();
    return thread;
  }
  // The instances the thread serves; its own alone.
  static std::map<std::uint64_t, Win32WindowSystem*>& live() {
    static auto* instances = new std::map<std::uint64_t, Win32WindowSystem*>();
    return *instances;
  }
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
  }

  WindowModel& model_;
  const std::uint64_t id_ = next_id();
  windows::WindowThread* thread_ = nullptr;
  int applying_ = 0;  // the window thread's alone
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Native> natives_;
  std::map<HWND, std::uint64_t> handles_;
  std::map<std::uint64_t, std::vector<Deferred>> batches_;
  std::vector<Outside> outside_;
};

}  // namespace

tl::expected<std::unique_ptr<Win32Windows>, std::string> open_win32_windows(WindowModel& model) {
  auto system = std::make_unique<Win32WindowSystem>(model);
  if (auto started = system->start(); !started) return tl::unexpected(started.error());
  return system;
}

}  // namespace platform
