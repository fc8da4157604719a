// The Win32 composition under Wine, on an X server of the test's own (with_xvfb.sh): what DWM and
// DirectComposition then hold, read back through the system's own calls, and for each call the
// system refuses the code and the text the composition answers. Wine 8 keeps composition off,
// answers S_OK to every DwmSetWindowAttribute, E_NOTIMPL to DWMWA_EXTENDED_FRAME_BOUNDS and to
// DCompositionCreateDevice; on Windows the same tests check the real objects.
#include <windows.h>

#include <d3d11.h>
#include <dcomp.h>
#include <dwmapi.h>
#include <dxgi1_2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/d3d11_gpu.hpp"
#include "platform/win32_composition.hpp"
#include "win32_test_support.hpp"

namespace platform::windows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win32_test::run_x;
using win32_test::unix_temp;
using win32_test::windows_path_of;

// A shown pop-up window of the test, its own picture a solid teal (0, 128, 128), destroyed
// with it.
class TestWindow {
 public:
  TestWindow(int x, int y, int width, int height) {
    static const ATOM atom = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hbrBackground = CreateSolidBrush(RGB(0, 128, 128));
      c.lpszClassName = L"QuilletCompositionTest";
      return RegisterClassW(&c);
    }();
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

bool composition_on() {
  BOOL on = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&on)) && on;
}

// DCompositionCreateDevice asked directly, as the composition asks it.
HRESULT direct_composition_answer() {
  HMODULE module = LoadLibraryW(L"dcomp.dll");
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  using Create = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);
  const auto create =
      reinterpret_cast<Create>(reinterpret_cast<void*>(GetProcAddress(module, "DCompositionCreateDevice")));
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ID3D11Device* d3d = nullptr;
  if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                               D3D11_SDK_VERSION, &d3d, nullptr, nullptr))) {
    return E_FAIL;
  }
  IDXGIDevice* dxgi = nullptr;
  (void)d3d->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi));
  IUnknown* device = nullptr;
  const HRESULT hr = create(dxgi, __uuidof(IDCompositionDevice), reinterpret_cast<void**>(&device));
  if (device) device->Release();
  if (dxgi) dxgi->Release();
  d3d->Release();
  return hr;
}

TEST(Win32Composition, TheSystemBackdropIsRefusedWhileCompositionIsOffAndOtherwiseKept) {
  TestWindow window(40, 40, 320, 200);
  ASSERT_NE(window.hwnd(), nullptr);
  TargetFacts facts;
  const auto on = set_system_backdrop(window.value(), true, facts);
  if (!composition_on()) {
    // DWM would answer S_OK to the attributes and draw nothing: the refusal is the truth.
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().code, kDwmCompositionDisabled);
    EXPECT_EQ(on.error().text, "DwmIsCompositionEnabled: desktop composition is off");
    EXPECT_FALSE(facts.backdrop_shown);
    EXPECT_EQ(facts.backdrop_attribute, 0u);
  } else {
    ASSERT_TRUE(on) << on.error().text;
    EXPECT_TRUE(facts.backdrop_shown);
    DWORD type = 0;
    if (facts.backdrop_attribute == kDwmSystemBackdropType &&
        SUCCEEDED(DwmGetWindowAttribute(window.hwnd(), kDwmSystemBackdropType, &type, sizeof type))) {
      EXPECT_EQ(type, kDwmBackdropTransient);
    }
  }
  // Off needs no composition: the window gets its own frame and no backdrop back.
  const auto off = set_system_backdrop(window.value(), false, facts);
  ASSERT_TRUE(off) << off.error().text;
  EXPECT_FALSE(facts.backdrop_shown);
}

TEST(Win32Composition, FrameBoundsAreDwmsOrTheWindowRectangleAndFollowAMove) {
  TestWindow window(30, 50, 300, 180);
  for (const RECT place : {RECT{30, 50, 330, 230}, RECT{200, 120, 640, 600}}) {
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
      EXPECT_NE(bounds->dwm_result, kOk);
      EXPECT_TRUE(bounds->left == rect.left && bounds->top == rect.top && bounds->right == rect.right &&
                  bounds->bottom == rect.bottom)
          << bounds->left << "," << bounds->top << " " << bounds->right << "," << bounds->bottom;
    }
    EXPECT_EQ(rect.left, place.left);
    EXPECT_EQ(rect.bottom, place.bottom);
  }
  EXPECT_FALSE(window_frame_bounds(0));
}

TEST(Win32Composition, ADesktopTargetIsTheSystemsOrItsRefusalNamesTheCall) {
  TestWindow window(60, 60, 240, 160);
  auto composition = make_win32_composition([&](WindowHandle id) { return id.value == 7 ? window.value() : 0; });

  const auto none = composition->create_desktop_target(8, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, kInvalidArg);
  EXPECT_EQ(none.error().text, "CreateTargetForHwnd: the window has no system window");

  const HRESULT answer = direct_composition_answer();
  for (int attempt = 0; attempt < 2; ++attempt) {  // a retry gets the same answer
    auto target = composition->create_desktop_target(7, false);
    if (FAILED(answer)) {
      ASSERT_FALSE(target);
      EXPECT_EQ(target.error().code, static_cast<HResult>(answer));
      EXPECT_EQ(target.error().text.rfind("DCompositionCreateDevice: ", 0), 0u) << target.error().text;
      continue;
    }
    ASSERT_TRUE(target) << target.error().text;
    const auto facts = target_facts(*composition, target->id());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->hwnd, window.value());
    // The glass tree: a backdrop brush under a shown root turns DWM's backdrop on.
    auto root = composition->create("CreateContainerVisual", VisualKind::container_visual);
    ASSERT_TRUE(root);
    ASSERT_TRUE(composition->set("DesktopWindowTarget.Root", *target, "Root", root->id()));
    ASSERT_TRUE(composition->create("CreateHostBackdropBrush", VisualKind::host_backdrop_brush));
    ASSERT_TRUE(composition->set("Visual.IsVisible", *root, "IsVisible", true));
    EXPECT_TRUE(target_facts(*composition, target->id())->backdrop_shown);
    ASSERT_TRUE(composition->set("Visual.IsVisible", *root, "IsVisible", false));
    EXPECT_FALSE(target_facts(*composition, target->id())->backdrop_shown);
  }
  // Without a target there is no window to give a backdrop to.
  const auto brush = composition->create("CreateHostBackdropBrush", VisualKind::host_backdrop_brush);
  if (FAILED(answer)) {
    ASSERT_FALSE(brush);
    EXPECT_EQ(brush.error().text, "CreateHostBackdropBrush: no desktop target");
  }
}

// The screen as the X server holds it: "r,g,b" of each point, the shot saved with the output.
std::string screen_pixels(const std::string& name, const std::vector<POINT>& points) {
  const std::string shot = unix_temp() + "/" + name + ".png";
  std::string format;
  for (const auto& p : points) format += "%[pixel:p{" + std::to_string(p.x) + "," + std::to_string(p.y) + "}] ";
  std::string pixels;
  for (int attempt = 0; attempt < 50; ++attempt) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (run_x("import", {"-window", "root", shot}).status == 0) {
      pixels = run_x("convert", {shot, "-colorspace", "sRGB", "-format", format, "info:"}).output;
      if (pixels.find("128") != std::string::npos) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  if (const char* shots = std::getenv("QUILLET_TEST_SHOTS")) {
    std::error_code ignored;
    fs::create_directories(windows_path_of(shots), ignored);
    fs::copy_file(windows_path_of(shot), windows_path_of(std::string(shots) + "/" + name + ".png"),
                  fs::copy_options::overwrite_existing, ignored);
  }
  return pixels;
}

TEST(Win32Composition, AWindowWhoseGlassIsRefusedKeepsItsOwnPictureOnTheXSide) {
  TestWindow window(100, 100, 300, 200);
  auto composition = make_win32_composition([&](WindowHandle) { return window.value(); });
  UpdateWindow(window.hwnd());
  auto target = composition->create_desktop_target(1, false);
  if (target) GTEST_SKIP() << "the system composes the window";
  // Inside: the window's own solid colour, nothing blended over it; outside: Xvfb's black root.
  const auto pixels = screen_pixels("win32_glass_refused", {{150, 150}, {390, 290}, {50, 50}});
  EXPECT_EQ(pixels, "srgb(0,128,128) srgb(0,128,128) srgb(0,0,0) ") << pixels;
}

// A system that logs what the composition asks of it, to follow the tree's changes where Wine
// makes no target.
struct RecordingSystem final : CompositionSystem {
  struct Target final : SystemTarget {
    explicit Target(RecordingSystem& s) : system(s) {}
    ~Target() override { system.log.push_back("released"); }
    CompositionResult<void> set_backdrop(bool on, TargetFacts&) override {
      if (system.refusal) return tl::unexpected(*system.refusal);
      system.log.push_back(on ? "backdrop on" : "backdrop off");
      return {};
    }
    CompositionResult<void> set_content(void* chain) override {
      system.log.push_back(chain ? "content" : "no content");
      return {};
    }
    RecordingSystem& system;
  };
  CompositionResult<std::unique_ptr<SystemTarget>> create_target(std::uintptr_t, bool topmost) override {
    log.push_back(topmost ? "topmost target" : "target below the children");
    return std::make_unique<Target>(*this);
  }
  CompositionResult<void*> content_of(const GpuSwapChain& chain) override {
    return const_cast<GpuSwapChain*>(&chain);
  }
  std::vector<std::string> log;
  std::optional<CompositionError> refusal;
};

TEST(Win32Composition, TheSystemShowsGlassWhileTheRootShowsAndTheLiquidSwapChainWhileItsSpriteDoes) {
  auto system = std::make_shared<RecordingSystem>();
  auto composition = make_win32_composition([](WindowHandle) { return std::uintptr_t{0x1234}; }, system);
  auto& c = *composition;
  // The backdrop's own order: target, backdrop brush, root, a layer, the liquid sprite hidden.
  auto target = c.create_desktop_target(1, false);
  ASSERT_TRUE(target);
  auto brush = c.create("CreateHostBackdropBrush", VisualKind::host_backdrop_brush);
  auto root = c.create("CreateContainerVisual", VisualKind::container_visual);
  auto layer = c.create("CreateContainerVisual", VisualKind::container_visual);
  auto sprite = c.create("CreateSpriteVisual", VisualKind::sprite_visual);
  ASSERT_TRUE(brush && root && layer && sprite);
  ASSERT_TRUE(c.append("Children.InsertAtTop", *root, *layer));
  ASSERT_TRUE(c.set("Visual.IsVisible", *sprite, "IsVisible", false));
  ASSERT_TRUE(c.append("Children.InsertAtTop", *root, *sprite));
  ASSERT_TRUE(c.set("Visual.IsVisible", *root, "IsVisible", false));
  ASSERT_TRUE(c.set("DesktopWindowTarget.Root", *target, "Root", root->id()));
  EXPECT_EQ(system->log, (std::vector<std::string>{"target below the children"}));

  CompositionRef surface;
  const std::vector<std::pair<std::function<CompositionResult<void>()>, std::vector<std::string>>> steps = {
      // Glass.
      {[&] { return c.set("Visual.IsVisible", *root, "IsVisible", true); }, {"backdrop on"}},
      {[&] { return c.set("Visual.Opacity", *layer, "Opacity", 0.5F); }, {}},
      // The liquid surface: bound, then shown over the glass, then hidden again.
      {[&]() -> CompositionResult<void> {
         auto made = c.create("CreateSurfaceBrush", VisualKind::surface_brush);
         if (!made) return tl::unexpected(made.error());
         surface = *made;
         // The composition keeps the chain it shows.
         if (auto bound = c.bind_swap_chain(surface, std::make_shared<GpuSwapChain>()); !bound) return bound;
         return c.set("SpriteVisual.Brush", *sprite, "Brush", surface.id());
       },
       {}},
      {[&] { return c.set("Visual.IsVisible", *sprite, "IsVisible", true); }, {"backdrop off", "content"}},
      {[&] { return c.set("Visual.IsVisible", *sprite, "IsVisible", false); }, {"backdrop on", "no content"}},
      // Black: the root hidden.
      {[&] { return c.set("Visual.IsVisible", *root, "IsVisible", false); }, {"backdrop off"}},
      {[&] { return c.set("Visual.IsVisible", *sprite, "IsVisible", true); }, {}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    system->log.clear();
    const auto done = steps[i].first();
    ASSERT_TRUE(done) << i << ": " << done.error().text;
    EXPECT_EQ(system->log, steps[i].second) << "step " << i;
  }

  // A refusal fails the call that needed it; what the window shows is unchanged.
  system->log.clear();
  ASSERT_TRUE(c.set("Visual.IsVisible", *sprite, "IsVisible", false));
  system->refusal = CompositionError{kDwmCompositionDisabled, "refused"};
  const auto refused = c.set("Visual.IsVisible", *root, "IsVisible", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kDwmCompositionDisabled);
  EXPECT_FALSE(target_facts(c, target->id())->backdrop_shown);
  system->refusal.reset();

  // Dropping the program's last reference to the target gives the window its picture back.
  const ObjectId id = target->id();
  system->log.clear();
  *target = CompositionRef();
  EXPECT_EQ(system->log, (std::vector<std::string>{"released"}));
  EXPECT_FALSE(target_facts(c, id));
}

TEST(Win32Composition, ASwapChainOfTheLayeredFallbackCannotBeAVisualsContent) {
  auto gpu = make_d3d11_gpu();
  auto device = gpu->create_device();
  ASSERT_TRUE(device) << device.error().text;
  auto chain = (*device)->create_swap_chain(64, 32);
  ASSERT_TRUE(chain) << chain.error().text;
  auto composition = make_win32_composition([](WindowHandle) { return std::uintptr_t{0}; });
  auto brush = composition->create("CreateSurfaceBrush", VisualKind::surface_brush);
  ASSERT_TRUE(brush);
  const auto kind = swap_chain_kind(**chain);
  const auto bound = composition->bind_swap_chain(*brush, *chain);
  if (kind.composition) {
    EXPECT_TRUE(bound) << bound.error().text;
  } else {
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().code, kNoInterface);
    EXPECT_EQ(bound.error().text, "SetContent: " + kind.refusal);
    EXPECT_EQ(kind.refusal.rfind("CreateSwapChainForComposition: ", 0), 0u) << kind.refusal;
  }
  EXPECT_FALSE(composition->bind_swap_chain(CompositionRef(), *chain));
}

}  // namespace
}  // namespace platform::windows
