// The composition of Windows: the model's tree behind the program's references, and for each
// desktop target DWM's system backdrop and DirectComposition's target, root visual and
// swap-chain content, brought in line with the tree after every call that can change them.
#include "platform/win32_composition.hpp"

#include <windows.h>

#include <d3d11.h>
#include <dcomp.h>
#include <dwmapi.h>
#include <dxgi1_2.h>

#include <map>
#include <utility>

#include "base/os_error.hpp"
#include "com.hpp"
#include "platform/d3d11_gpu.hpp"
#include "platform/testing/composition_model.hpp"

namespace platform::windows {
namespace {

CompositionError refused(HRESULT hr, std::string_view call) {
  return {static_cast<HResult>(hr), std::string(call) + ": " + base::os_error_text(static_cast<int>(hr))};
}

using CreateDeviceFn = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);

// The process's DirectComposition device, with the refusal of the last try to make it.
struct DirectComposition {
  Com<ID3D11Device> d3d;
  Com<IDCompositionDevice> device;
  std::optional<CompositionError> refusal;
};

DirectComposition make_direct_composition() {
  DirectComposition dc;
  // Loaded here: Windows 7 has no dcomp.dll, and Wine's may lack entry points.
  HMODULE module = LoadLibraryW(L"dcomp.dll");
  if (module == nullptr) {
    dc.refusal = refused(HRESULT_FROM_WIN32(GetLastError()), "LoadLibrary(dcomp.dll)");
    return dc;
  }
  const auto create =
      reinterpret_cast<CreateDeviceFn>(reinterpret_cast<void*>(GetProcAddress(module, "DCompositionCreateDevice")));
  if (create == nullptr) {
    dc.refusal = refused(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "GetProcAddress(DCompositionCreateDevice)");
    return dc;
  }
  HRESULT hr = E_FAIL;
  for (const D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    hr = D3D11CreateDevice(nullptr, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                           dc.d3d.out(), nullptr, nullptr);
    if (SUCCEEDED(hr) && dc.d3d) break;
  }
  if (!dc.d3d) {
    dc.refusal = refused(FAILED(hr) ? hr : E_POINTER, "D3D11CreateDevice");
    return dc;
  }
  Com<IDXGIDevice> dxgi;
  hr = dc.d3d->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi.out()));
  if (FAILED(hr) || !dxgi) {
    dc.refusal = refused(FAILED(hr) ? hr : E_POINTER, "QueryInterface(IDXGIDevice)");
    return dc;
  }
  hr = create(dxgi.get(), __uuidof(IDCompositionDevice), reinterpret_cast<void**>(dc.device.out()));
  if (FAILED(hr) || !dc.device) dc.refusal = refused(FAILED(hr) ? hr : E_POINTER, "DCompositionCreateDevice");
  return dc;
}

DirectComposition*& process_direct_composition() {
  static DirectComposition* dc = new DirectComposition();
  return dc;
}

// Made again while refused or after it was lost: a retry of the material asks the system again.
DirectComposition& direct_composition() {
  auto& dc = *process_direct_composition();
  if (!dc.device) dc = make_direct_composition();
  return dc;
}

// A failed commit may be a lost device: the next target is made on a new one (targets made
// before keep theirs until they go).
void forget_lost_direct_composition() {
  auto& dc = *process_direct_composition();
  BOOL valid = TRUE;
  if (!dc.device || (SUCCEEDED(dc.device->CheckDeviceState(&valid)) && valid)) return;
  dc = DirectComposition();
}

// DWM's and DirectComposition's part of one target.
class Win32Target final : public SystemTarget {
 public:
  Win32Target(std::uintptr_t hwnd, Com<IDCompositionDevice> device, Com<IDCompositionTarget> target,
              Com<IDCompositionVisual> visual)
      : hwnd_(hwnd), device_(std::move(device)), target_(std::move(target)), visual_(std::move(visual)) {}
  // The window goes back to its own picture: backdrop off, tree detached.
  ~Win32Target() override {
    if (backdrop_) {
      TargetFacts ignored;
      (void)set_system_backdrop(hwnd_, false, ignored);
    }
    (void)target_->SetRoot(nullptr);
    visual_ = Com<IDCompositionVisual>();
    target_ = Com<IDCompositionTarget>();
    (void)device_->Commit();
  }

  CompositionResult<void> set_backdrop(bool on, TargetFacts& facts) override {
    if (auto applied = set_system_backdrop(hwnd_, on, facts); !applied) return applied;
    backdrop_ = on;
    return {};
  }

  CompositionResult<void> set_content(void* swap_chain) override {
    if (HRESULT hr = visual_->SetContent(static_cast<IUnknown*>(swap_chain)); FAILED(hr)) {
      return tl::unexpected(refused(hr, "IDCompositionVisual::SetContent"));
    }
    if (HRESULT hr = device_->Commit(); FAILED(hr)) {
      forget_lost_direct_composition();
      return tl::unexpected(refused(hr, "IDCompositionDevice::Commit"));
    }
    return {};
  }

 private:
  std::uintptr_t hwnd_;
  Com<IDCompositionDevice> device_;
  Com<IDCompositionTarget> target_;
  Com<IDCompositionVisual> visual_;
  bool backdrop_ = false;
};

class Win32System final : public CompositionSystem {
 public:
  CompositionResult<std::unique_ptr<SystemTarget>> create_target(std::uintptr_t hwnd, bool topmost) override {
    auto& dc = direct_composition();
    if (dc.refusal) return tl::unexpected(*dc.refusal);
    Com<IDCompositionTarget> target;
    Com<IDCompositionVisual> visual;
    // Not topmost: the tree lies below the window's child windows, where the page is.
    HRESULT hr = dc.device->CreateTargetForHwnd(reinterpret_cast<HWND>(hwnd), topmost ? TRUE : FALSE, target.out());
    if (FAILED(hr) || !target) return tl::unexpected(refused(FAILED(hr) ? hr : E_POINTER, "CreateTargetForHwnd"));
    hr = dc.device->CreateVisual(visual.out());
    if (FAILED(hr) || !visual) return tl::unexpected(refused(FAILED(hr) ? hr : E_POINTER, "CreateVisual"));
    if (hr = target->SetRoot(visual.get()); FAILED(hr)) return tl::unexpected(refused(hr, "SetRoot"));
    if (hr = dc.device->Commit(); FAILED(hr)) {
      forget_lost_direct_composition();
      return tl::unexpected(refused(hr, "IDCompositionDevice::Commit"));
    }
    return std::make_unique<Win32Target>(hwnd, Com<IDCompositionDevice>::shared(dc.device.get()), std::move(target),
                                         std::move(visual));
  }

  CompositionResult<void*> content_of(const GpuSwapChain& chain) override {
    if (void* swap_chain = composition_swap_chain(chain)) return swap_chain;
    // The layered fallback's present reaches a layered window, never a visual.
    return tl::unexpected(CompositionError{kNoInterface, "SetContent: " + swap_chain_kind(chain).refusal});
  }
};

bool shown(const VisualNode& node) {
  const auto it = node.properties.find("IsVisible");
  return it == node.properties.end() || !std::holds_alternative<bool>(it->second) || std::get<bool>(it->second);
}

class Win32Composition final : public Composition {
 public:
  Win32Composition(NativeWindowOf native, std::shared_ptr<CompositionSystem> system)
      : native_(std::move(native)), system_(std::move(system)) {
    // The tree is read back by the program, never its call log.
    tree_.keep_calls(false);
  }

  bool thread_has_dispatcher() const override { return tree_.thread_has_dispatcher(); }
  CompositionResult<CompositionRef> create_dispatcher_controller() override {
    return wrap(tree_.create_dispatcher_controller());
  }
  CompositionResult<void> shutdown_dispatcher(const CompositionRef& controller,
                                              std::function<void()> completed) override {
    return tree_.shutdown_dispatcher(inner(controller), std::move(completed));
  }

  CompositionResult<CompositionRef> create(std::string_view call, VisualKind kind) override {
    // The backdrop brush belongs to the target made just before it, as the backdrop makes them.
    const bool backdrop = kind == VisualKind::host_backdrop_brush;
    if (backdrop && !targets_.contains(last_target_)) {
      return tl::unexpected(CompositionError{kInvalidArg, std::string(call) + ": no desktop target"});
    }
    auto made = wrap(tree_.create(call, kind));
    if (made && backdrop) {
      auto& target = targets_.at(last_target_);
      target.facts.backdrop_brush = true;
      if (auto synced = sync(target); !synced) return tl::unexpected(synced.error());
    }
    return made;
  }

  CompositionResult<CompositionRef> create_desktop_target(std::uint64_t window, bool topmost) override {
    const auto hwnd = native_ ? native_(WindowHandle{window}) : 0;
    if (hwnd == 0) {
      return tl::unexpected(CompositionError{kInvalidArg, "CreateTargetForHwnd: the window has no system window"});
    }
    auto system = system_->create_target(hwnd, topmost);
    if (!system) return tl::unexpected(system.error());
    Target target;
    target.system = std::move(*system);
    target.facts.hwnd = hwnd;
    auto made = wrap(tree_.create_desktop_target(window, topmost));
    if (!made) return made;
    last_target_ = made->id();
    targets_.emplace(last_target_, std::move(target));
    return made;
  }

  CompositionResult<void> set(std::string_view call, const CompositionRef& object, std::string_view property,
                              PropertyValue value) override {
    const bool root = property == "Root";
    const ObjectId child = std::holds_alternative<ObjectId>(value) ? std::get<ObjectId>(value) : 0;
    if (auto applied = tree_.set(call, inner(object), property, std::move(value)); !applied) return applied;
    if (root) {
      if (const auto it = targets_.find(object.id()); it != targets_.end()) it->second.root = child;
    }
    if (root || property == "IsVisible" || property == "Brush") return sync_all();
    return {};
  }

  CompositionResult<void> append(std::string_view call, const CompositionRef& parent,
                                 const CompositionRef& child) override {
    if (auto applied = tree_.append(call, inner(parent), inner(child)); !applied) return applied;
    return sync_all();
  }

  CompositionResult<CompositionRef> create_effect_factory(GraphicsEffect* graph) override {
    return wrap(tree_.create_effect_factory(graph));
  }
  CompositionResult<CompositionRef> create_effect_brush(const CompositionRef& factory) override {
    return wrap(tree_.create_effect_brush(inner(factory)));
  }
  CompositionResult<void> set_source_parameter(const CompositionRef& brush, std::string_view name,
                                               const CompositionRef& source) override {
    return tree_.set_source_parameter(inner(brush), name, inner(source));
  }
  CompositionResult<CompositionRef> create_path(GeometrySource* source) override {
    return wrap(tree_.create_path(source));
  }
  CompositionResult<void> insert_key_frame(const CompositionRef& animation, float progress, float value) override {
    return tree_.insert_key_frame(inner(animation), progress, value);
  }
  CompositionResult<void> start_animation(const CompositionRef& visual, std::string_view property,
                                          const CompositionRef& animation) override {
    return tree_.start_animation(inner(visual), property, inner(animation));
  }
  CompositionResult<void> stop_animation(const CompositionRef& visual, std::string_view property) override {
    return tree_.stop_animation(inner(visual), property);
  }
  GraphicsEffectSource* source_parameter_face(const CompositionRef& parameter) override {
    return tree_.source_parameter_face(inner(parameter));
  }

  std::optional<TargetFacts> facts(ObjectId target) const {
    const auto it = targets_.find(target);
    if (it == targets_.end()) return std::nullopt;
    return it->second.facts;
  }

  CompositionResult<void> bind_swap_chain(const CompositionRef& brush, SwapChainRef chain) override {
    const auto node = held_.find(brush.id());
    if (!brush || node == held_.end() || !chain) {
      return tl::unexpected(CompositionError{kInvalidArg, "SetContent: no surface brush or swap chain"});
    }
    auto content = system_->content_of(*chain);
    if (!content) return tl::unexpected(content.error());
    chains_[brush.id()] = Shown{std::move(chain), *content};
    return sync_all();
  }

 private:
  struct Target {
    std::unique_ptr<SystemTarget> system;
    ObjectId root = 0;
    void* content = nullptr;  // the swap chain the visual shows
    TargetFacts facts;
  };
  struct Held {
    CompositionRef ref;  // the tree's own reference
    std::uint64_t count = 0;
  };

  CompositionResult<CompositionRef> wrap(CompositionResult<CompositionRef> made) {
    if (!made) return made;
    const ObjectId id = made->id();
    held_[id] = Held{std::move(*made), 1};
    return reference(id);
  }

  const CompositionRef& inner(const CompositionRef& ref) const {
    static const CompositionRef none;
    const auto it = held_.find(ref.id());
    return it == held_.end() ? none : it->second.ref;
  }

  CompositionResult<void> sync_all() {
    for (auto& [id, target] : targets_) {
      if (auto synced = sync(target); !synced) return synced;
    }
    return {};
  }

  // What the tree shows now: glass (DWM's backdrop) while the root shows and no liquid sprite
  // does; the liquid sprite's swap chain as the root visual's content while one does.
  CompositionResult<void> sync(Target& t) {
    bool root_shown = false;
    void* content = nullptr;
    if (const auto root = t.root != 0 ? tree_.node(t.root) : std::nullopt) {
      root_shown = shown(*root);
      for (const ObjectId child : root->children) {
        const auto node = tree_.node(child);
        if (!node || node->kind != VisualKind::sprite_visual || !shown(*node)) continue;
        const auto brush = node->properties.find("Brush");
        if (brush == node->properties.end() || !std::holds_alternative<ObjectId>(brush->second)) continue;
        if (const auto chain = chains_.find(std::get<ObjectId>(brush->second)); chain != chains_.end()) {
          content = chain->second.content;
        }
      }
    }
    if (!root_shown) content = nullptr;
    const bool backdrop = t.facts.backdrop_brush && root_shown && content == nullptr;
    if (backdrop != t.facts.backdrop_shown) {
      if (auto applied = t.system->set_backdrop(backdrop, t.facts); !applied) return applied;
      t.facts.backdrop_shown = backdrop;
    }
    if (content != t.content) {
      if (auto applied = t.system->set_content(content); !applied) return applied;
      t.content = content;
      t.facts.swap_chain_shown = content != nullptr;
    }
    return {};
  }

  void add_reference(ObjectId id) override {
    if (const auto it = held_.find(id); it != held_.end()) ++it->second.count;
  }
  void drop_reference(ObjectId id) override {
    const auto it = held_.find(id);
    if (it == held_.end() || --it->second.count > 0) return;
    // The tree's reference goes last, after the system's objects.
    const CompositionRef tree_ref = std::move(it->second.ref);
    held_.erase(it);
    chains_.erase(id);
    if (const auto target = targets_.find(id); target != targets_.end()) {
      targets_.erase(target);  // its system part goes back to the window's own picture
      if (last_target_ == id) last_target_ = 0;
    } else {
      (void)sync_all();  // a dropped brush or sprite may have been what a window showed
    }
  }

  NativeWindowOf native_;
  std::shared_ptr<CompositionSystem> system_;
  CompositionModel tree_;
  std::map<ObjectId, Held> held_;
  std::map<ObjectId, Target> targets_;
  struct Shown {
    SwapChainRef chain;  // kept while a brush shows it
    void* content = nullptr;
  };
  std::map<ObjectId, Shown> chains_;  // surface brushes and the swap chains they show
  ObjectId last_target_ = 0;
};

}  // namespace

std::unique_ptr<Composition> make_win32_composition(NativeWindowOf native_window,
                                                   std::shared_ptr<CompositionSystem> system) {
  if (!system) system = std::make_shared<Win32System>();
  return std::make_unique<Win32Composition>(std::move(native_window), std::move(system));
}

std::optional<TargetFacts> target_facts(const Composition& composition, ObjectId target) {
  const auto* win32 = dynamic_cast<const Win32Composition*>(&composition);
  return win32 ? win32->facts(target) : std::nullopt;
}

CompositionResult<void> set_system_backdrop(std::uintptr_t hwnd, bool on, TargetFacts& facts) {
  const HWND window = reinterpret_cast<HWND>(hwnd);
  if (on) {
    // DWM answers S_OK to attributes it does not draw while composition is off (Wine does).
    BOOL enabled = FALSE;
    if (HRESULT hr = DwmIsCompositionEnabled(&enabled); FAILED(hr)) {
      return tl::unexpected(refused(hr, "DwmIsCompositionEnabled"));
    }
    if (!enabled) {
      return tl::unexpected(
          CompositionError{kDwmCompositionDisabled, "DwmIsCompositionEnabled: desktop composition is off"});
    }
  }
  const MARGINS margins = on ? MARGINS{-1, -1, -1, -1} : MARGINS{0, 0, 0, 0};
  if (HRESULT hr = DwmExtendFrameIntoClientArea(window, &margins); FAILED(hr)) {
    return tl::unexpected(refused(hr, "DwmExtendFrameIntoClientArea"));
  }
  const DWORD type = on ? kDwmBackdropTransient : kDwmBackdropNone;
  const HRESULT hr = DwmSetWindowAttribute(window, kDwmSystemBackdropType, &type, sizeof type);
  if (SUCCEEDED(hr)) {
    DWORD kept = type;
    if (SUCCEEDED(DwmGetWindowAttribute(window, kDwmSystemBackdropType, &kept, sizeof kept)) && kept != type) {
      return tl::unexpected(CompositionError{
          kFail, "DwmSetWindowAttribute(DWMWA_SYSTEMBACKDROP_TYPE): the window kept type " + std::to_string(kept)});
    }
    facts.backdrop_attribute = kDwmSystemBackdropType;
  } else {
    const BOOL mica = on ? TRUE : FALSE;
    if (FAILED(DwmSetWindowAttribute(window, kDwmMicaEffect, &mica, sizeof mica))) {
      return tl::unexpected(refused(hr, "DwmSetWindowAttribute(DWMWA_SYSTEMBACKDROP_TYPE)"));
    }
    facts.backdrop_attribute = kDwmMicaEffect;
  }
  if (on) {
    // The region is the island's outline; the system's rounding would cut into it.
    const DWORD corner = kDwmCornerDoNotRound;
    facts.corner_result =
        static_cast<HResult>(DwmSetWindowAttribute(window, kDwmWindowCornerPreference, &corner, sizeof corner));
  }
  facts.backdrop_shown = on;
  return {};
}

std::optional<FrameBounds> window_frame_bounds(std::uintptr_t hwnd) {
  const HWND window = reinterpret_cast<HWND>(hwnd);
  RECT r{};
  const HRESULT hr = DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r);
  FrameBounds bounds;
  bounds.dwm_result = static_cast<HResult>(hr);
  bounds.from_dwm = SUCCEEDED(hr);
  if (!bounds.from_dwm && !GetWindowRect(window, &r)) return std::nullopt;
  bounds.left = r.left;
  bounds.top = r.top;
  bounds.right = r.right;
  bounds.bottom = r.bottom;
  return bounds;
}

}  // namespace platform::windows
