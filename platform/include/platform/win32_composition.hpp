// The composition facility on Windows, on Windows.UI.Composition. The retained tree is kept as
// the model keeps it (the program's references, the kinds and values it set), and every call is
// made on the system's objects too: one compositor for the UI thread, activated when the first
// composition asks for it and released with the last reference, a desktop window target for each
// window below its child windows (the page), visuals, shapes, path geometries from the program's
// geometry sources, geometric clips, gradient, host backdrop and effect brushes, effect factories
// reading the program's effect graph through the Windows.Graphics.Effects interop, scalar
// animations, surface brushes showing the Direct3D back end's composition swap chains, and the
// dispatcher queue of the UI thread. A chain of the Direct3D back end's layered fallback cannot
// be composed: binding it fails, naming why composition was refused. A refused call fails the
// composition call that needed it, with the system's result code and a text naming the call, so
// the material session retries it and the island's material status names what the system
// refused. Windows only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/composition.hpp"
#include "platform/gpu.hpp"
#include "platform/native_window.hpp"

struct _GUID;

namespace platform::windows {

// The HWND behind one of the program's windows (0 for none), as the page host takes it.
using NativeWindowOf = std::function<std::uintptr_t(WindowHandle)>;

// What the composition asks of the Windows Runtime: the system's (combase and CoreMessaging),
// unless a test puts a stand-in in. Each answers an HRESULT and, on success, one reference.
class WinrtActivation {
 public:
  virtual ~WinrtActivation() = default;
  // RoActivateInstance: the instance's IInspectable.
  virtual HResult activate_instance(std::wstring_view class_id, void** instance) = 0;
  // RoGetActivationFactory: the class's factory or statics as `iid`.
  virtual HResult activation_factory(std::wstring_view class_id, const _GUID& iid, void** factory) = 0;
  // CreateDispatcherQueueController for the calling thread (DQTYPE_THREAD_CURRENT,
  // DQTAT_COM_NONE): the controller's IInspectable.
  virtual HResult create_dispatcher_queue_controller(void** controller) = 0;
};
std::shared_ptr<WinrtActivation> system_activation();

std::unique_ptr<Composition> make_win32_composition(NativeWindowOf native_window,
                                                   std::shared_ptr<WinrtActivation> activation = nullptr);

// The program's effect graph as the system's agile COM object, boxing its properties through
// Windows.Foundation.PropertyValue's statics: its IGraphicsEffect face, one reference for the
// caller. A source that is not one of the program's effects is answered by `resolve` (the
// composition answers its source parameters' native objects).
using EffectSourceResolver = std::function<HResult(GraphicsEffectSource* source, void** native_source)>;
CompositionResult<void*> wrap_graphics_effect(GraphicsEffect* effect, std::shared_ptr<WinrtActivation> activation,
                                              EffectSourceResolver resolve);
// The geometry source as the system's agile COM object answering a Direct2D path geometry built
// from its figure by the process's multi-threaded Direct2D factory: its IGeometrySource2D face,
// one reference for the caller.
CompositionResult<void*> wrap_geometry_source(GeometrySource* source);

// The window's rectangle as the compositor draws it: DWMWA_EXTENDED_FRAME_BOUNDS, else (as
// Wine answers) GetWindowRect; `dwm_result` is what DWM answered.
struct FrameBounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool from_dwm = false;
  HResult dwm_result = kOk;
};
std::optional<FrameBounds> window_frame_bounds(std::uintptr_t hwnd);

}  // namespace platform::windows
