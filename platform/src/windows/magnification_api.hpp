// The Magnification API's entry points and callback as they are called here: MinGW-w64's
// magnification.h has the types alone, and the DLL is loaded at run time (Wine has none).
#pragma once

#include <windows.h>

#include <magnification.h>

namespace platform::windows::magnification {

// The magnifier control's window class.
inline constexpr const wchar_t* kMagnifierClass = L"Magnifier";

using ScalingCallback = BOOL(CALLBACK*)(HWND magnifier, void* source_data, MAGIMAGEHEADER source_header,
                                        void* dest_data, MAGIMAGEHEADER dest_header, RECT unclipped, RECT clipped,
                                        HRGN dirty);
using InitializeFn = BOOL(WINAPI*)();
using UninitializeFn = BOOL(WINAPI*)();
using SetWindowSourceFn = BOOL(WINAPI*)(HWND magnifier, RECT source);
using SetWindowTransformFn = BOOL(WINAPI*)(HWND magnifier, PMAGTRANSFORM transform);
using SetWindowFilterListFn = BOOL(WINAPI*)(HWND magnifier, DWORD mode, int count, HWND* windows);
using SetImageScalingCallbackFn = BOOL(WINAPI*)(HWND magnifier, ScalingCallback callback);

}  // namespace platform::windows::magnification
