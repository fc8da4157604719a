// The Win32 composition under Wine, on an X server of the test's own (with_xvfb.sh): what the
// system answers each call, read back through its own calls, and for each call it refuses the
// code and the text the composition answers. Wine 8 has no Windows.UI.Composition, no
// CoreMessaging.dll and answers E_NOTIMPL to DWMWA_EXTENDED_FRAME_BOUNDS; the objects the
// compositor would make are a recording stand-in's here. On Windows the same tests check the
// real objects.
#include <windows.h>

#include <dwmapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d11_gpu.hpp"
#include "platform/win32_composition.hpp"
#include "platform/testing/recording_compositor.hpp"

namespace platform::windows {
namespace {

// A shown pop-up window of the test, its own picture a solid teal (0, 128, 128), destroyed
// with it.
class TestWindow {
 public:
  TestWindow(int x, int y, int width, int height) {
    // The static initialiser registers the class once, when the first window is made, and later
    // windows reuse the atom. Registering the same class name a second time in one process would
    // fail and return 0.
    static const ATOM atom = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hbrBackground = CreateSolidBrush(RGB(0, 128, 128));
      c.lpszClassName = L"QuilletCompositionTest";
      return RegisterClassW(&c);
    }();
    // The atom stands in for the class name: it goes in the low word of the pointer with the high
    // bits zero, the form the system reads as an atom. WS_EX_NOACTIVATE keeps the window from
    // becoming the foreground window when clicked.
    hwnd_ = CreateWindowExW(WS_EX_NOACTIVATE, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)), L"composition",
                            WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  }
  ~TestWindow() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  std::uintptr_t value() const { return reinterpret_cast<std::uintptr_t>(hwnd_); }

 private:
  HWND hwnd_ = nullptr;
};

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// never scanned. A head longer than the text gives npos, hence false.
bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

TEST(Win32Composition, FrameBoundsAreDwmsOrTheWindowRectangleAndFollowAMove) {
  TestWindow window(30, 50, 300, 180);
  // The first place equals the rectangle the window was made with (30 + 300 = 330, 50 + 180 =
  // 230). The second changes both position and size, to 440 by 480, so bounds remembered from the
  // first pass would fail.
  for (const RECT place : {RECT{30, 50, 330, 230}, RECT{200, 120, 640, 600}}) {
    // SWP_NOZORDER makes the null insert-after window ignored, and SWP_NOACTIVATE leaves the focus
    // alone.
    ASSERT_TRUE(SetWindowPos(window.hwnd(), nullptr, place.left, place.top, place.right - place.left,
                             place.bottom - place.top, SWP_NOZORDER | SWP_NOACTIVATE));
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(window.hwnd(), &rect));
    const auto bounds = window_frame_bounds(window.value());
    ASSERT_TRUE(bounds);
    if (bounds->from_dwm) {
      // The compositor's frame lies within the window, which may carry an invisible border.
      EXPECT_GE(bounds->left, rect.left);
      EXPECT_GE(bounds->top, rect.top);
      EXPECT_LE(bounds->right, rect.right);
      EXPECT_LE(bounds->bottom, rect.bottom);
    } else {
      // In the fallback the refusal of DWM stays readable in dwm_result, and the bounds must equal
      // the window rectangle exactly, not merely lie within it.
      EXPECT_NE(bounds->dwm_result, kOk);
      EXPECT_TRUE(bounds->left == rect.left && bounds->top == rect.top && bounds->right == rect.right &&
                  bounds->bottom == rect.bottom)
          << bounds->left << "," << bounds->top << " " << bounds->right << "," << bounds->bottom;
    }
    // Ties the system's own answer to the place asked for. Without this, a window that had not
    // moved would still agree with its bounds, and the test would pass.
    EXPECT_EQ(rect.left, place.left);
    EXPECT_EQ(rect.bottom, place.bottom);
  }
  // A null window gives an empty result, not a zero rectangle.
  EXPECT_FALSE(window_frame_bounds(0));
}

TEST(Win32Composition, TheSystemsDispatcherQueueAndCompositorAreAskedForAndTheirRefusalsNamed) {
  TestWindow window(60, 60, 240, 160);
  // The lookup turns the program's window number into a system window: 7 is the test window, any
  // other number gives 0. It captures the window by reference, so the window is declared first and
  // outlives the composition.
  auto composition = make_win32_composition([&](WindowHandle id) { return id.value == 7 ? window.value() : 0; });
  // Without a compositor nothing else is made, and says so.
  const auto early = composition->create("CreateContainerVisual", VisualKind::container_visual);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text, "CreateContainerVisual: no compositor");

  // A compositor needs a dispatcher queue on its thread, so this comes before the activation. A
  // refusal here does not end the test; only its code and the call named in its text are checked.
  if (!composition->thread_has_dispatcher()) {
    const auto controller = composition->create_dispatcher_controller();
    if (!controller) {
      EXPECT_NE(controller.error().code, kOk);
      EXPECT_TRUE(starts_with(controller.error().text, "CreateDispatcherQueueController: ")) << controller.error().text;
    }
  }
  auto compositor = composition->create("ActivateCompositor", VisualKind::compositor);
  if (!compositor) {
    // Wine: the class is not registered.
    EXPECT_NE(compositor.error().code, kOk);
    EXPECT_TRUE(starts_with(compositor.error().text, "RoActivateInstance(Windows.UI.Composition.Compositor): "))
        << compositor.error().text;
    // The target checks below need a real compositor, so they run only where the activation
    // succeeds.
    return;
  }
  const auto target = composition->create_desktop_target(7, false);
  ASSERT_TRUE(target) << target.error().text;
  // Window 8 is looked up as 0, and the refusal is the composition's own text, with no system call
  // named as failing on a handle.
  const auto none = composition->create_desktop_target(8, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "CreateDesktopWindowTarget: the window has no system window");
}

TEST(Win32Composition, OneCompositorServesEveryWindowUntilTheLastReferenceGoesAndEveryObjectIsReleased) {
  auto recorder = std::make_shared<testing::RecordingActivation>();
  // Every window number resolves to the same made-up non-zero value. That is enough to get past
  // the missing-window refusal, as the recorder makes the target.
  auto composition = make_win32_composition([](WindowHandle) { return std::uintptr_t{0x1234}; }, recorder);
  {
    // Both references live in this inner block, so they and the objects below are gone before the
    // live count is read after it.
    auto first = composition->create("ActivateCompositor", VisualKind::compositor);
    auto second = composition->create("ActivateCompositor", VisualKind::compositor);
    ASSERT_TRUE(first && second);
    auto target = composition->create_desktop_target(1, false);
    auto sprite = composition->create("CreateSpriteVisual", VisualKind::sprite_visual);
    auto brush = composition->create("CreateHostBackdropBrush", VisualKind::host_backdrop_brush);
    ASSERT_TRUE(target && sprite && brush);
    ASSERT_TRUE(composition->set("SpriteVisual.Brush", *sprite, "Brush", brush->id()));
    ASSERT_TRUE(composition->set("DesktopWindowTarget.Root", *target, "Root", sprite->id()));
    // Object id 0 clears the property; the recorder logs it as null.
    ASSERT_TRUE(composition->set("SpriteVisual.Brush", *sprite, "Brush", ObjectId{0}));
    // A value of the wrong kind is refused before the system sees it.
    EXPECT_FALSE(composition->set("Visual.IsVisible", *sprite, "IsVisible", 1.0F));
    // The exact list also proves what did not happen: the second activation adds no entry, since
    // it shares Compositor#1, and neither does the refused IsVisible value.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{
                                   "RoActivateInstance(Windows.UI.Composition.Compositor) -> Compositor#1",
                                   "Compositor#1.CreateDesktopWindowTarget(not topmost) -> DesktopWindowTarget#1",
                                   "Compositor#1.CreateSpriteVisual() -> SpriteVisual#1",
                                   "Compositor#1.CreateHostBackdropBrush() -> HostBackdropBrush#1",
                                   "SpriteVisual#1.Brush = HostBackdropBrush#1",
                                   "DesktopWindowTarget#1.Root = SpriteVisual#1",
                                   "SpriteVisual#1.Brush = null",
                               }));
    *first = CompositionRef();
    // The second reference still holds the compositor, so creation works after the first is
    // dropped. The new visual is a temporary, released at the end of this statement.
    EXPECT_TRUE(composition->create("CreateSpriteVisual", VisualKind::sprite_visual));
  }
  EXPECT_EQ(recorder->live, 0u);
  // Made afresh once all were gone; a refusal names the activation.
  recorder->refuse_compositor = static_cast<HResult>(REGDB_E_CLASSNOTREG);
  // The refusal can show only if a new activation is attempted; a compositor kept from the block
  // above would have answered with success.
  const auto refused = composition->create("ActivateCompositor", VisualKind::compositor);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, static_cast<HResult>(REGDB_E_CLASSNOTREG));
  EXPECT_TRUE(starts_with(refused.error().text, "RoActivateInstance(Windows.UI.Composition.Compositor): "));
}

TEST(Win32Composition, TheQueueControllerIsMadeWhenTheThreadHasNoQueueAndItsShutdownCompletesOnce) {
  auto recorder = std::make_shared<testing::RecordingActivation>();
  auto composition = make_win32_composition([](WindowHandle) { return std::uintptr_t{0}; }, recorder);
  EXPECT_FALSE(composition->thread_has_dispatcher());
  recorder->thread_queue = true;
  // The answer is asked for again on each call, not remembered: the log below shows a second
  // DispatcherQueueStatics object for this query.
  EXPECT_TRUE(composition->thread_has_dispatcher());
  // Creation succeeds although the recorder now reports a queue, so the check for an existing one
  // belongs to the caller.
  auto controller = composition->create_dispatcher_controller();
  ASSERT_TRUE(controller) << controller.error().text;
  int completed = 0;
  ASSERT_TRUE(composition->shutdown_dispatcher(*controller, [&] { ++completed; }));
  // The recorder completes the action as soon as the handler is set, so the count is already 1
  // without any message loop.
  EXPECT_EQ(completed, 1);
  *controller = CompositionRef();
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{
                                 "DispatcherQueueStatics#1.GetForCurrentThread() -> null",
                                 "DispatcherQueueStatics#2.GetForCurrentThread() -> DispatcherQueue#1",
                                 "CreateDispatcherQueueController() -> DispatcherQueueController#1",
                                 "DispatcherQueueController#1.ShutdownQueueAsync() -> AsyncAction#1",
                                 "AsyncAction#1.put_Completed()",
                             }));
  EXPECT_EQ(recorder->live, 0u);
}

TEST(Win32Composition, ASwapChainOfTheLayeredFallbackCannotBeComposed) {
  auto gpu = make_d3d11_gpu();
  auto device = gpu->create_device();
  ASSERT_TRUE(device) << device.error().text;
  auto chain = (*device)->create_swap_chain(64, 32);
  ASSERT_TRUE(chain) << chain.error().text;
  auto recorder = std::make_shared<testing::RecordingActivation>();
  auto composition = make_win32_composition([](WindowHandle) { return std::uintptr_t{0}; }, recorder);
  auto compositor = composition->create("ActivateCompositor", VisualKind::compositor);
  auto brush = composition->create("CreateSurfaceBrush", VisualKind::surface_brush);
  ASSERT_TRUE(compositor && brush);
  // The device and chain are real while the compositor is recorded, so the kind of chain depends
  // on the system the test runs on. Both outcomes are accepted, each with its own expectations.
  const auto kind = swap_chain_kind(**chain);
  const auto bound = composition->bind_swap_chain(*brush, *chain);
  if (kind.composition) {
    ASSERT_TRUE(bound) << bound.error().text;
    EXPECT_EQ(recorder->calls.back(), "SurfaceBrush#1.Surface = Surface#1");
  } else {
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().code, kNoInterface);
    // The text nests two calls: the surface call that was refused, then the reason kept from when
    // the chain was made, which itself begins with "CreateSwapChainForComposition: ".
    EXPECT_EQ(bound.error().text, "CreateCompositionSurfaceForSwapChain: " + kind.refusal);
    EXPECT_EQ(kind.refusal.rfind("CreateSwapChainForComposition: ", 0), 0u) << kind.refusal;
  }
  // An empty brush reference is refused whichever kind of chain was made.
  EXPECT_FALSE(composition->bind_swap_chain(CompositionRef(), *chain));
}

}  // namespace
}  // namespace platform::windows
