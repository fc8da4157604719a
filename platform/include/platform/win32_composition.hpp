// The composition facility on Windows. The retained tree (visuals, brushes, clips, gradients,
// effect graphs) is kept as the model keeps it, so the program reads back what it set; what the
// system shows is made by the desktop window manager and DirectComposition for each desktop
// target: a DirectComposition device on a Direct3D 11 device's DXGI device, a target for the
// window below its child windows (the page), a root visual whose content is the liquid renderer's
// composition swap chain while a liquid sprite shows, and DWM's own system backdrop (with the
// frame extended into the client area and square corners, the island drawing its outline) while
// the tree shows glass. A chain of the Direct3D back end's layered fallback cannot be a visual's
// content: binding it fails, naming why composition was refused. A refused call fails the
// composition call that needed it, with the system's result code and a text naming the call, so
// the material session retries it and the island's material status names what the system
// refused. Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/composition.hpp"
#include "platform/gpu.hpp"
#include "platform/native_window.hpp"

namespace platform::windows {

// DWM's attributes and values used here, from the system's documentation.
inline constexpr std::uint32_t kDwmWindowCornerPreference = 33;
inline constexpr std::uint32_t kDwmSystemBackdropType = 38;
inline constexpr std::uint32_t kDwmMicaEffect = 1029;  // the attribute of the first Windows 11 builds
inline constexpr std::uint32_t kDwmCornerDoNotRound = 1;
inline constexpr std::uint32_t kDwmBackdropNone = 1;
inline constexpr std::uint32_t kDwmBackdropTransient = 3;  // the blurred backdrop of transient windows
inline constexpr HResult kDwmCompositionDisabled = 0x80263001;

// The HWND behind one of the program's windows (0 for none), as the page host takes it.
using NativeWindowOf = std::function<std::uintptr_t(WindowHandle)>;

// What the system was given for one desktop target of a Win32 composition.
struct TargetFacts {
  std::uintptr_t hwnd = 0;
  bool backdrop_brush = false;  // a host backdrop brush was made for the target
  bool backdrop_shown = false;  // DWM's system backdrop is on
  // The attribute DWM took for the backdrop: kDwmSystemBackdropType, kDwmMicaEffect, or 0.
  std::uint32_t backdrop_attribute = 0;
  HResult corner_result = kOk;  // of the square-corner preference (Windows 10 refuses it)
  bool swap_chain_shown = false;  // the root visual's content is a swap chain
};
// The system's part of one desktop target; dropping it gives the window its own picture back.
class SystemTarget {
 public:
  virtual ~SystemTarget() = default;
  // DWM's system backdrop on or off (set_system_backdrop below).
  virtual CompositionResult<void> set_backdrop(bool on, TargetFacts& facts) = 0;
  // The root visual's content: a swap chain content_of gave, or null for none.
  virtual CompositionResult<void> set_content(void* swap_chain) = 0;
};

// What the composition asks of the system: DWM's and DirectComposition's, unless a test puts its
// own in.
class CompositionSystem {
 public:
  virtual ~CompositionSystem() = default;
  // A target for the window with its root visual.
  virtual CompositionResult<std::unique_ptr<SystemTarget>> create_target(std::uintptr_t hwnd, bool topmost) = 0;
  // What a visual shows of `chain`; refused for a chain that cannot be composed.
  virtual CompositionResult<void*> content_of(const GpuSwapChain& chain) = 0;
};

std::unique_ptr<Composition> make_win32_composition(NativeWindowOf native_window,
                                                   std::shared_ptr<CompositionSystem> system = nullptr);

// None for a target that is gone, or a composition that is not a Win32 one.
std::optional<TargetFacts> target_facts(const Composition& composition, ObjectId target);

// DWM's system backdrop for `hwnd`, on or off. On: composition must be on
// (DwmIsCompositionEnabled), the frame is extended over the client area, the backdrop type is
// set (the older Mica attribute where the type is refused) and read back where the system
// answers; the corner preference is asked for and its result kept. Off: type none, frame back.
CompositionResult<void> set_system_backdrop(std::uintptr_t hwnd, bool on, TargetFacts& facts);

// The window's rectangle as the compositor draws it: DWMWA_EXTENDED_FRAME_BOUNDS, else (as
// Wine answers) GetWindowRect; `dwm_result` is what DWM answered.
struct FrameBounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool from_dwm = false;
  HResult dwm_result = kOk;
};
std::optional<FrameBounds> window_frame_bounds(std::uintptr_t hwnd);

}  // namespace platform::windows
