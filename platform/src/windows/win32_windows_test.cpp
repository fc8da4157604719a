// The Win32 window system, monitors, pointer, refresh and settings under Wine, on an X server of
// the test's own (with_xvfb.sh): what the system holds after each call, read back through Win32
// and from the X side (xwininfo of the X window Wine made, a screenshot with import).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "platform/process.hpp"
#include "platform/testing/gdi_model.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/win32_windows.hpp"
#include "system.hpp"
#include "win32_test_support.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using win32_test::kSystemWait;
using win32_test::Ran;
using win32_test::read_file;
using win32_test::run_x;
using win32_test::unix_temp;
using win32_test::windows_path_of;
using win32_test::write_file;

// Waits with the system's pace for a condition that another thread or process makes true.
template <typename Fn>
bool eventually(Fn&& fn) {
  const auto deadline = std::chrono::steady_clock::now() + kSystemWait;
  while (!fn()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The X window Wine made for an HWND, as xwininfo names it.
std::string x_window_of(std::uintptr_t hwnd) {
  const auto xid = reinterpret_cast<std::uintptr_t>(GetPropW(reinterpret_cast<HWND>(hwnd), L"__wine_x11_whole_window"));
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(xid));
  return xid == 0 ? std::string() : std::string(text);
}

// One "Name: value" number of xwininfo's answer; -1 when missing.
long xwininfo_number(const std::string& output, const std::string& name) {
  const std::regex line(name + R"(:\s+(-?\d+))");
  std::smatch match;
  return std::regex_search(output, match, line) ? std::stol(match[1]) : -1;
}

// A region block as the gdi interface takes it: the 32-byte header, then the rectangles.
std::vector<std::uint8_t> region_block(const std::vector<RegionRect>& rects) {
  std::vector<std::int32_t> words{32, 1, static_cast<std::int32_t>(rects.size()),
                                  static_cast<std::int32_t>(16 * rects.size()), 0, 0, 0, 0};
  for (const auto& r : rects) {
    words.insert(words.end(), {r.left, r.top, r.right, r.bottom});
    words[6] = std::max(words[6], r.right);
    words[7] = std::max(words[7], r.bottom);
  }
  std::vector<std::uint8_t> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

RECT window_rect(std::uintptr_t hwnd) {
  RECT rect{};
  GetWindowRect(reinterpret_cast<HWND>(hwnd), &rect);
  return rect;
}

// What the subclass chain heard, per window.
struct Heard {
  std::map<std::uint64_t, std::vector<WindowMessage>> messages;
  std::mutex mutex;
  std::size_t count(WindowHandle window, WindowMessage message) {
    std::lock_guard lock(mutex);
    const auto& list = messages[window.value];
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), message));
  }
};
std::intptr_t listen(WindowHandle window, WindowMessage message, std::uintptr_t, std::intptr_t, std::uintptr_t,
                     std::uintptr_t reference) {
  auto& heard = *reinterpret_cast<Heard*>(reference);
  std::lock_guard lock(heard.mutex);
  heard.messages[window.value].push_back(message);
  return 0;
}

class Win32WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gdi_.reset();
    model_.reset();
    auto opened = open_win32_windows(model_);
    ASSERT_TRUE(opened) << opened.error();
    windows_ = std::move(*opened);
    windows_->register_class("QuilletIslandTest");
  }

  WindowHandle island(std::int32_t x = 40, std::int32_t y = 30, std::int32_t w = 320, std::int32_t h = 90) {
    WindowSpec spec;
    spec.class_name = "QuilletIslandTest";
    spec.title = "island under test";
    spec.style = kPopupStyle;
    spec.ex_style = kExToolWindow | kExNoActivate;
    spec.x = x;
    spec.y = y;
    spec.width = w;
    spec.height = h;
    const WindowHandle window = windows_->create_window(spec);
    EXPECT_TRUE(window);
    EXPECT_TRUE(windows_->set_subclass(window, &listen, 1, reinterpret_cast<std::uintptr_t>(&heard_)));
    return window;
  }
  HWND hwnd(WindowHandle window) const { return reinterpret_cast<HWND>(windows_->native(window)); }

  GdiModel gdi_;
  WindowModel model_{gdi_};
  std::unique_ptr<Win32Windows> windows_;
  Heard heard_;
};

TEST_F(Win32WindowsTest, AWindowIsARealHwndWithTheStylesItWasMadeWithAndStartsHidden) {
  const WindowHandle owner = island();
  WindowSpec spec;
  spec.class_name = "QuilletIslandTest";
  spec.style = kPopupStyle;
  spec.ex_style = kExToolWindow | kExNoActivate | kExLayered;
  spec.width = 10;
  spec.height = 10;
  spec.owner = owner;
  const WindowHandle owned = windows_->create_window(spec);
  ASSERT_TRUE(owned);
  ASSERT_TRUE(IsWindow(hwnd(owned)));
  const auto ex = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd(owned), GWL_EXSTYLE));
  EXPECT_EQ(ex & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED),
            static_cast<std::uint32_t>(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED));
  EXPECT_TRUE(static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd(owned), GWL_STYLE)) & WS_POPUP);
  EXPECT_EQ(GetWindow(hwnd(owned), GW_OWNER), hwnd(owner));
  EXPECT_FALSE(IsWindowVisible(hwnd(owned)));
  EXPECT_FALSE(windows_->is_visible(owned));

  // A class the model knew before this window system was opened over it still makes HWNDs.
  ASSERT_TRUE(model_.register_class("KnownToTheModelAlone"));
  EXPECT_FALSE(windows_->register_class("KnownToTheModelAlone"));
  spec.class_name = "KnownToTheModelAlone";
  spec.owner = {};
  const WindowHandle known = windows_->create_window(spec);
  ASSERT_TRUE(known);
  EXPECT_TRUE(IsWindow(hwnd(known)));

  // An unregistered class makes nothing, here as in the model.
  spec.class_name = "NeverRegistered";
  EXPECT_FALSE(windows_->create_window(spec));
  EXPECT_FALSE(windows_->register_class("QuilletIslandTest"));
}

TEST_F(Win32WindowsTest, PlacedTopmostAndShownWithoutTakingTheForegroundAsTheXServerHoldsIt) {
  const WindowHandle window = island();
  const HWND before = GetForegroundWindow();
  ASSERT_TRUE(windows_->set_window_pos(window, ZPlace::topmost(), 100, 120, 300, 80, kShowWindow | kNoActivate));
  EXPECT_EQ(heard_.count(window, WindowMessage::window_pos_changed), 1u);
  const RECT rect = window_rect(windows_->native(window));
  EXPECT_EQ((std::vector<long>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<long>{100, 120, 400, 200}));
  EXPECT_TRUE(GetWindowLongPtrW(hwnd(window), GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(hwnd(window)));
  EXPECT_TRUE(windows_->is_visible(window));
  EXPECT_EQ(GetForegroundWindow(), before);
  EXPECT_NE(GetForegroundWindow(), hwnd(window));

  const std::string x_window = x_window_of(windows_->native(window));
  ASSERT_FALSE(x_window.empty()) << "Wine names no X window for the HWND";
  Ran info;
  ASSERT_TRUE(eventually([&] {
    info = run_x("xwininfo", {"-id", x_window});
    return xwininfo_number(info.output, "Absolute upper-left X") == 100 && info.output.find("IsViewable") != std::string::npos;
  })) << info.output;
  EXPECT_EQ(xwininfo_number(info.output, "Absolute upper-left Y"), 120) << info.output;
  EXPECT_EQ(xwininfo_number(info.output, "Width"), 300) << info.output;
  EXPECT_EQ(xwininfo_number(info.output, "Height"), 80) << info.output;

  windows_->show_window(window, false);
  EXPECT_FALSE(IsWindowVisible(hwnd(window)));
  ASSERT_TRUE(eventually([&] {
    info = run_x("xwininfo", {"-id", x_window});
    return info.output.find("IsViewable") == std::string::npos;
  })) << info.output;
}

TEST_F(Win32WindowsTest, TheWindowRegionIsTheHwndsRegionAndTheXWindowsShape) {
  const WindowHandle window = island();
  ASSERT_TRUE(windows_->set_window_pos(window, ZPlace::none(), 200, 200, 300, 80, kShowWindow | kNoZOrder));
  // A rounded-looking outline: a narrower top row over the body.
  const std::vector<RegionRect> rects{{10, 0, 290, 10}, {0, 10, 300, 70}};
  const auto region = gdi_.create_region(region_block(rects));
  ASSERT_TRUE(region);
  ASSERT_TRUE(windows_->set_window_region(window, *region, true));
  EXPECT_EQ(gdi_.live_regions(), 0u);  // the window took it

  HRGN read = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(hwnd(window), read), COMPLEXREGION);
  RECT box{};
  GetRgnBox(read, &box);
  EXPECT_EQ((std::vector<long>{box.left, box.top, box.right, box.bottom}), (std::vector<long>{0, 0, 300, 70}));
  EXPECT_TRUE(PtInRegion(read, 5, 20));
  EXPECT_FALSE(PtInRegion(read, 5, 5));  // the cut corner
  DeleteObject(read);

  const std::string x_window = x_window_of(windows_->native(window));
  Ran info;
  ASSERT_TRUE(eventually([&] {
    info = run_x("xwininfo", {"-shape", "-id", x_window});
    return info.output.find("Window shape extents") != std::string::npos &&
           info.output.find("70") != std::string::npos && info.output.find("IsViewable") != std::string::npos;
  })) << info.output;
  const auto extents = info.output.substr(info.output.find("Window shape extents"));
  EXPECT_NE(extents.find("300x70"), std::string::npos) << extents;
}

TEST_F(Win32WindowsTest, ADeferredBatchMovesEveryWindowAndTheirChainsHearItAtTheEnd) {
  const WindowHandle first = island(0, 0, 100, 40);
  const WindowHandle second = island(0, 50, 100, 40);
  const DeferBatch batch = windows_->begin_defer(2);
  ASSERT_TRUE(batch);
  ASSERT_TRUE(windows_->defer(batch, first, ZPlace::topmost(), 10, 500, 200, 50, kNoActivate));
  ASSERT_TRUE(windows_->defer(batch, second, ZPlace::after(first), 10, 560, 200, 60, kNoActivate));
  EXPECT_EQ(window_rect(windows_->native(first)).top, 0);
  EXPECT_EQ(heard_.count(first, WindowMessage::window_pos_changed), 0u);
  ASSERT_TRUE(windows_->end_defer(batch));
  EXPECT_EQ(heard_.count(first, WindowMessage::window_pos_changed), 1u);
  EXPECT_EQ(heard_.count(second, WindowMessage::window_pos_changed), 1u);
  EXPECT_EQ(window_rect(windows_->native(first)).top, 500);
  EXPECT_EQ(window_rect(windows_->native(second)).bottom, 620);
  // The system's order: the topmost window first, the other right beneath it.
  const auto order = windows_->z_order();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], first);
  EXPECT_EQ(order[1], second);
  EXPECT_EQ(GetWindow(hwnd(first), GW_HWNDNEXT), hwnd(second));
}

TEST_F(Win32WindowsTest, AMoveFromOutsideReachesTheModelAndTheChainAfterTheWindowCall) {
  const WindowHandle window = island(20, 20, 200, 60);
  // Another party moves the HWND, not through the window system.
  ASSERT_TRUE(SetWindowPos(hwnd(window), nullptr, 300, 310, 210, 70, SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(eventually([&] { return heard_.count(window, WindowMessage::window_pos_changed) == 1; }));
  const auto record = model_.record(window);
  ASSERT_TRUE(record);
  EXPECT_EQ((std::vector<int>{record->rect.left, record->rect.top, record->rect.right, record->rect.bottom}),
            (std::vector<int>{300, 310, 510, 380}));
}

TEST_F(Win32WindowsTest, AWindowDestroyedFromOutsideBetweenTwoCallsIsAnsweredAsAGoneWindow) {
  const WindowHandle window = island();
  const WindowHandle other = island();
  const HWND native = hwnd(window);
  PostMessageW(native, WM_CLOSE, 0, 0);  // as the user closing it
  ASSERT_TRUE(eventually([&] { return !IsWindow(native); }));
  EXPECT_FALSE(windows_->is_window(window));
  EXPECT_FALSE(windows_->set_window_pos(window, ZPlace::none(), 1, 1, 1, 1, kNoZOrder));
  EXPECT_FALSE(windows_->set_window_region(window, RegionHandle{}, true));
  EXPECT_FALSE(windows_->is_visible(window));
  // A batch naming it fails as a whole, as the system frees it.
  const DeferBatch batch = windows_->begin_defer(2);
  ASSERT_TRUE(windows_->defer(batch, other, ZPlace::none(), 5, 5, 50, 50, kNoZOrder));
  EXPECT_FALSE(windows_->defer(batch, window, ZPlace::none(), 5, 5, 50, 50, kNoZOrder));
  EXPECT_FALSE(windows_->end_defer(batch));
  EXPECT_FALSE(windows_->destroy_window(window));
  // The chain heard the end once, after it happened, and the model forgot the window.
  ASSERT_TRUE(eventually([&] { return heard_.count(window, WindowMessage::nc_destroy) == 1; }));
  EXPECT_FALSE(model_.record(window));
  EXPECT_TRUE(windows_->is_window(other));
  // Our own destroy is heard once too.
  EXPECT_TRUE(windows_->destroy_window(other));
  EXPECT_EQ(heard_.count(other, WindowMessage::nc_destroy), 1u);
  EXPECT_FALSE(IsWindow(hwnd(other)));
}

TEST_F(Win32WindowsTest, ALayeredWindowShowsItsPixelsWithTheirAlphaOnTheXServer) {
  WindowSpec spec;
  spec.class_name = "QuilletIslandTest";
  spec.style = kPopupStyle;
  spec.ex_style = kExToolWindow | kExNoActivate | kExLayered;
  const WindowHandle window = windows_->create_window(spec);
  ASSERT_TRUE(window);
  constexpr int kWidth = 120, kHeight = 60;
  BitmapInfoHeader header;
  header.width = kWidth;
  header.height = -kHeight;
  const auto dib = gdi_.create_dib_section(header);
  ASSERT_TRUE(dib);
  // Left half opaque red, right half fully transparent (premultiplied: all zero).
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) dib->pixels[y * kWidth + x] = x < kWidth / 2 ? 0xFFFF0000u : 0u;
  }
  const auto dc = gdi_.create_compatible_dc();
  ASSERT_TRUE(dc);
  ASSERT_TRUE(gdi_.select_bitmap(*dc, dib->bitmap));
  ASSERT_TRUE(windows_->update_layered_window(window, 400, 300, kWidth, kHeight, *dc, 0, 0));
  windows_->show_window(window, true);
  const RECT rect = window_rect(windows_->native(window));
  EXPECT_EQ((std::vector<long>{rect.left, rect.top, rect.right, rect.bottom}), (std::vector<long>{400, 300, 520, 360}));

  // The screen as the X server holds it, saved with the test output and read back pixel by pixel.
  const char* shots = std::getenv("QUILLET_TEST_SHOTS");
  const std::string shot = unix_temp() + "/layered.png";
  Ran taken;
  std::string pixels;
  ASSERT_TRUE(eventually([&] {
    taken = run_x("import", {"-window", "root", shot});
    if (taken.status != 0) return false;
    pixels = run_x("convert", {shot, "-format", "%[pixel:p{430,330}] %[pixel:p{490,330}]", "info:"}).output;
    return pixels.find("red") != std::string::npos || pixels.find("255,0,0") != std::string::npos;
  })) << taken.output << pixels;
  if (shots != nullptr) {
    std::error_code ignored;
    fs::create_directories(windows_path_of(shots), ignored);
    fs::copy_file(windows_path_of(shot), windows_path_of(std::string(shots) + "/win32_layered_window.png"),
                  fs::copy_options::overwrite_existing, ignored);
  }
  // The transparent half shows what is beneath: Xvfb's black root.
  EXPECT_EQ(pixels.find("red", pixels.find(' ')), std::string::npos) << pixels;

  // A picture for a window that is not layered is refused, as the model refuses it.
  const WindowHandle plain = island();
  EXPECT_FALSE(windows_->update_layered_window(plain, 0, 0, kWidth, kHeight, *dc, 0, 0));
}

// A motion gives the layered window a picture of another size every frame; the system keeps one
// bitmap with room to spare while it grows, and a new one once it is far smaller. Each picture:
// one colour with its last column another, so that rows copied at the wrong stride show.
TEST_F(Win32WindowsTest, ALayeredPictureThatGrowsAndShrinksShowsEachPictureWhole) {
  WindowSpec spec;
  spec.class_name = "QuilletIslandTest";
  spec.style = kPopupStyle;
  spec.ex_style = kExToolWindow | kExNoActivate | kExLayered;
  const WindowHandle window = windows_->create_window(spec);
  ASSERT_TRUE(window);
  windows_->show_window(window, true);
  struct Step {
    int width, height;
    std::uint32_t body, edge;  // premultiplied, opaque
    const char *body_hex, *edge_hex;
  };
  const Step steps[] = {
      {40, 20, 0xFF00FF00u, 0xFF0000FFu, "00FF00", "0000FF"},    // the first bitmap
      {100, 50, 0xFF0000FFu, 0xFF00FF00u, "0000FF", "00FF00"},   // larger: a bitmap with room
      {110, 52, 0xFF00FF00u, 0xFF0000FFu, "00FF00", "0000FF"},   // within that room
      {90, 45, 0xFF0000FFu, 0xFF00FF00u, "0000FF", "00FF00"},    // smaller, in the same bitmap
      {20, 10, 0xFF00FF00u, 0xFF0000FFu, "00FF00", "0000FF"},    // far smaller: a bitmap of its own
  };
  const std::string shot = unix_temp() + "/layered-sizes.png";
  for (const Step& step : steps) {
    BitmapInfoHeader header;
    header.width = step.width;
    header.height = -step.height;
    const auto dib = gdi_.create_dib_section(header);
    ASSERT_TRUE(dib);
    for (int y = 0; y < step.height; ++y) {
      for (int x = 0; x < step.width; ++x) dib->pixels[y * step.width + x] = x + 1 < step.width ? step.body : step.edge;
    }
    const auto dc = gdi_.create_compatible_dc();
    ASSERT_TRUE(dc);
    ASSERT_TRUE(gdi_.select_bitmap(*dc, dib->bitmap));
    ASSERT_TRUE(windows_->update_layered_window(window, 300, 200, step.width, step.height, *dc, 0, 0));
    const RECT rect = window_rect(windows_->native(window));
    EXPECT_EQ((std::vector<long>{rect.right - rect.left, rect.bottom - rect.top}),
              (std::vector<long>{step.width, step.height}));
    // The bottom row: its first pixel, the one before the last, the last, and one past the picture.
    const int bottom = 200 + step.height - 1, right = 300 + step.width - 1;
    const std::string format = "%[hex:p{300," + std::to_string(bottom) + "}] %[hex:p{" + std::to_string(right - 1) +
                               "," + std::to_string(bottom) + "}] %[hex:p{" + std::to_string(right) + "," +
                               std::to_string(bottom) + "}] %[hex:p{" + std::to_string(right + 1) + "," +
                               std::to_string(bottom) + "}]";
    const std::string expected =
        std::string(step.body_hex) + " " + step.body_hex + " " + step.edge_hex + " 000000";
    std::string pixels;
    EXPECT_TRUE(eventually([&] {
      if (run_x("import", {"-window", "root", shot}).status != 0) return false;
      pixels = run_x("convert", {shot, "-format", format, "info:"}).output;
      return pixels.find(expected) != std::string::npos;
    })) << step.width << "x" << step.height << ": " << pixels;
    if (const char* shots = std::getenv("QUILLET_TEST_SHOTS"); shots != nullptr && step.width == 110) {
      std::error_code ignored;
      fs::create_directories(windows_path_of(shots), ignored);
      fs::copy_file(windows_path_of(shot), windows_path_of(std::string(shots) + "/win32_layered_in_room.png"),
                    fs::copy_options::overwrite_existing, ignored);
    }
  }
}

TEST_F(Win32WindowsTest, ThePrimaryButtonHeldOverTheProgramsWindowReadsAsDown) {
  // Wine hears X's buttons through its own windows, so the press lands on one of ours.
  const WindowHandle window = island();
  ASSERT_TRUE(windows_->set_window_pos(window, ZPlace::topmost(), 600, 500, 200, 100, kShowWindow | kNoActivate));
  Pointer& pointer = windows::win32_pointer();
  ASSERT_EQ(run_x("xdotool", {"mousemove", "700", "550", "mousedown", "1"}).status, 0);
  EXPECT_TRUE(eventually([&] { return pointer.left_button_down(); }));
  EXPECT_NE(GetForegroundWindow(), hwnd(window));  // a press does not activate it
  ASSERT_EQ(run_x("xdotool", {"mouseup", "1"}).status, 0);
  EXPECT_TRUE(eventually([&] { return !pointer.left_button_down(); }));
}

TEST(Win32Monitors, TheMonitorIsXvfbsScreenWithItsDpi) {
  const auto monitors = windows::win32_monitors().monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  const MonitorInfo& screen = monitors->front();
  EXPECT_EQ(screen.bounds, (PixelRect{0, 0, 1024, 768}));
  EXPECT_TRUE(screen.primary);
  EXPECT_FALSE(screen.name.empty());
  EXPECT_GE(screen.work_area.width, 1);
  EXPECT_LE(screen.work_area.width, 1024);
  EXPECT_DOUBLE_EQ(screen.scale, 1.0);  // Wine's default of 96 DPI
  // A point far off every monitor: the nearest one.
  const auto nearest = windows::win32_monitors().monitor_from_point({5000, -300});
  ASSERT_TRUE(nearest) << nearest.error();
  ASSERT_TRUE(*nearest);
  EXPECT_EQ((*nearest)->bounds, screen.bounds);
}

TEST(Win32Monitors, WhatTheSystemReportsIsTakenAsTheModelHoldsIt) {
  struct Case {
    unsigned dpi;
    PixelRect bounds;
    double scale;
  };
  // 500 % and a monitor of no size pass through as they came; an unreadable DPI reads as 96.
  for (const Case& c : {Case{96, {0, 0, 1920, 1080}, 1.0}, Case{144, {0, 0, 2560, 1440}, 1.5},
                        Case{480, {-3840, 0, 3840, 2160}, 5.0}, Case{0, {0, 0, 1920, 1080}, 1.0},
                        Case{96, {100, 100, 0, 0}, 1.0}}) {
    const MonitorInfo info = windows::monitor_info_of("\\\\.\\DISPLAY1", c.bounds, c.bounds, c.dpi, true);
    EXPECT_EQ(info.bounds, c.bounds);
    EXPECT_DOUBLE_EQ(info.scale, c.scale) << c.dpi;
  }
}

TEST(Win32Display, ThePerMonitorAwarenessIsSetWhereNoManifestDeclaresIt) {
  EXPECT_TRUE(windows::ensure_per_monitor_dpi_awareness());
  // Asked again it is already there.
  EXPECT_TRUE(windows::ensure_per_monitor_dpi_awareness());
}

TEST(Win32Display, ThePointerIsWhereTheXServerPutsIt) {
  Pointer& pointer = windows::win32_pointer();
  ASSERT_TRUE(SetCursorPos(200, 300));
  auto at = pointer.cursor_position();
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(*at, (PixelPoint{200, 300}));
  const Ran moved = run_x("xdotool", {"mousemove", "321", "123"});
  ASSERT_EQ(moved.status, 0) << moved.output;
  EXPECT_TRUE(eventually([&] {
    at = pointer.cursor_position();
    return at && *at == PixelPoint{321, 123};
  })) << (at ? std::to_string(at->x) + "," + std::to_string(at->y) : at.error());
  EXPECT_FALSE(pointer.left_button_down());
}

TEST(Win32Display, EachWaitEndsAtALaterRefreshOfTheDisplay) {
  Vsync& vsync = windows::win32_vsync();
  ASSERT_TRUE(vsync.wait());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(vsync.wait());
  // Six refreshes of a display of at most 240 Hz: a wait that did not block would take nothing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 1000ms / 240);
}

TEST(Win32Display, TheSettingsAreTheSystemsAndFollowItsChanges) {
  SystemSettings& settings = windows::win32_settings();
  EXPECT_FALSE(settings.remote_session());
  const auto power = settings.power_status();
  ASSERT_TRUE(power);
  EXPECT_EQ(power->system_status_flag, 0);
  EXPECT_FALSE(settings.high_contrast());
  HIGHCONTRASTW contrast{sizeof(contrast), HCF_HIGHCONTRASTON, nullptr};
  if (!SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0)) {
    GTEST_SKIP() << "this Wine keeps no high-contrast setting";
  }
  EXPECT_TRUE(settings.high_contrast());
  contrast.dwFlags = 0;
  SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
  EXPECT_FALSE(settings.high_contrast());
}

}  // namespace
}  // namespace platform
