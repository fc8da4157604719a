// A stand-in magnification.dll for the tests under Wine, which has none: the entry points the
// magnifier facility loads, over a "Magnifier" window class that reads its source rectangle
// from the screen with GDI and hands it to the scaling callback as one 32-bit top-down picture:
// when the source is set, as the system's magnifier renders then, and when it paints (a shown
// host only: a hidden window gets no paint). It leaves nothing out: the tests read the exclusion list it was given
// (StandInLastFilter) and keep their own windows away from the source.
#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

#include "../magnification_api.hpp"

namespace {

namespace mag = platform::windows::magnification;

struct Magnifier {
  RECT source{};
  mag::ScalingCallback callback = nullptr;
  std::vector<HWND> filter;
};

std::mutex mutex;
std::map<HWND, Magnifier> magnifiers;
std::vector<HWND> last_filter;
HINSTANCE module = nullptr;

void deliver(HWND window) {
  Magnifier state;
  {
    std::lock_guard lock(mutex);
    const auto found = magnifiers.find(window);
    if (found == magnifiers.end()) return;
    state = found->second;
  }
  const LONG width = state.source.right - state.source.left, height = state.source.bottom - state.source.top;
  if (state.callback == nullptr || width <= 0 || height <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, state.source.left, state.source.top, SRCCOPY);
    GdiFlush();
    auto* pixels = static_cast<unsigned char*>(bits);
    for (LONG i = 0; i < width * height; ++i) pixels[i * 4 + 3] = 255;
    MAGIMAGEHEADER header{};
    header.width = static_cast<UINT>(width);
    header.height = static_cast<UINT>(height);
    header.stride = static_cast<UINT>(width * 4);
    header.offset = 0;
    header.cbSize = static_cast<SIZE_T>(width) * height * 4;
    state.callback(window, bits, header, nullptr, header, state.source, state.source, nullptr);
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

LRESULT CALLBACK magnifier_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      std::lock_guard lock(mutex);
      magnifiers[window] = {};
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      deliver(window);
      return 0;
    }
    case WM_DESTROY: {
      std::lock_guard lock(mutex);
      magnifiers.erase(window);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

template <typename Change>
BOOL change(HWND window, Change&& apply) {
  std::lock_guard lock(mutex);
  const auto found = magnifiers.find(window);
  if (found == magnifiers.end()) return FALSE;
  apply(found->second);
  return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) module = instance;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI MagInitialize() {
  WNDCLASSW wc{};
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = magnifier_proc;
  wc.hInstance = module;
  wc.lpszClassName = mag::kMagnifierClass;
  return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

__declspec(dllexport) BOOL WINAPI MagUninitialize() { return UnregisterClassW(mag::kMagnifierClass, module); }

__declspec(dllexport) BOOL WINAPI MagSetWindowSource(HWND window, RECT source) {
  if (!change(window, [&](Magnifier& m) { m.source = source; })) return FALSE;
  deliver(window);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI MagSetWindowTransform(HWND window, PMAGTRANSFORM transform) {
  // Only the identity, which is all the facility asks for.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (transform->v[i][j] != (i == j ? 1.0F : 0.0F)) return FALSE;
    }
  }
  return change(window, [](Magnifier&) {});
}

__declspec(dllexport) BOOL WINAPI MagSetWindowFilterList(HWND window, DWORD mode, int count, HWND* windows) {
  if (mode != MW_FILTERMODE_EXCLUDE || count < 0) return FALSE;
  return change(window, [&](Magnifier& m) {
    m.filter.assign(windows, windows + count);
    last_filter = m.filter;
  });
}

__declspec(dllexport) BOOL WINAPI MagSetImageScalingCallback(HWND window, mag::ScalingCallback callback) {
  return change(window, [&](Magnifier& m) { m.callback = callback; });
}

__declspec(dllexport) int WINAPI StandInLastFilter(HWND* into, int capacity) {
  std::lock_guard lock(mutex);
  const int count = static_cast<int>(last_filter.size());
  for (int i = 0; i < count && i < capacity; ++i) into[i] = last_filter[i];
  return count;
}

}
