// The island's native shape presented on real windows under Wine, on an X server of the test's
// own: the program's own presentation code over the Win32 window system, the window model behind
// it holding what the model holds in every other test, and what the system and the X server then
// hold compared with that.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "island/fullscreen_rule.hpp"
#include "island/layout.hpp"
#include "island_shape/native_shadow.hpp"
#include "platform/facilities.hpp"
#include "platform/process.hpp"
#include "platform/testing/native_window_model.hpp"
#include "platform/win32_windows.hpp"

namespace quillet::island {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path windows_path_of(const std::string& unix_path) {
  std::string text = "Z:" + unix_path;
  for (char& c : text) c = c == '/' ? '\\' : c;
  return fs::path(text);
}
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program of the X side, through a shell script that leaves its output and status in files.
std::string run_x(const std::string& command) {
  static int count = 0;
  const char* dir = std::getenv("QUILLET_UNIX_TEMP");
  const std::string base = std::string(dir != nullptr ? dir : "/tmp") + "/island" + std::to_string(++count);
  std::ofstream(windows_path_of(base + ".sh"), std::ios::binary)
      << "exec >'" << base << ".out' 2>&1\n" << command << "\ntouch '" << base << ".done'\n";
  platform::SpawnOptions options;
  options.null_stdio = true;
  (void)platform::spawn_process(windows_path_of("/bin/sh"), {base + ".sh"}, options);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(windows_path_of(base + ".done")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return read_file(windows_path_of(base + ".out"));
}

std::string x_window_of(HWND hwnd) {
  const auto xid = reinterpret_cast<std::uintptr_t>(GetPropW(hwnd, L"__wine_x11_whole_window"));
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(xid));
  return text;
}

long number(const std::string& output, const std::string& name) {
  std::smatch match;
  return std::regex_search(output, match, std::regex(name + R"(:\s+(-?\d+))")) ? std::stol(match[1]) : -1;
}

TEST(IslandOnWin32, TheCollapsedIslandOnTheXServerHasTheModelsGeometryAndShape) {
  auto& model = platform::window_model();
  auto opened = platform::open_win32_windows(model);
  ASSERT_TRUE(opened) << opened.error();
  const std::unique_ptr<platform::Win32Windows> windows = std::move(*opened);
  platform::Facilities facilities = platform::installed_facilities();
  facilities.windows = windows.get();
  platform::install_facilities(facilities);

  // The island's window as the program makes it for its main page, then presented collapsed and
  // docked at the top of the screen by the program's own code.
  windows->register_class("QuilletWebView");
  platform::WindowSpec spec;
  spec.class_name = "QuilletWebView";
  spec.title = "Quillet";
  spec.width = 800;
  spec.height = 600;
  const platform::WindowHandle island = windows->create_window(spec);
  ASSERT_TRUE(island);
  windows->show_window(island, true);
  const IslandGeometry geometry = prototype_geometry(json::Edge::top, false);
  const auto width = static_cast<std::int32_t>(geometry.width);
  const auto height = static_cast<std::int32_t>(geometry.height);
  const platform::RegionRect target{(1024 - width) / 2, 0, (1024 + width) / 2, height};
  const auto presented = island_shape::present_motion_region(island, geometry, 1.0, target, std::nullopt, {});
  ASSERT_TRUE(presented) << presented.error();

  const auto record = model.record(island);
  ASSERT_TRUE(record && record->region);
  const HWND hwnd = reinterpret_cast<HWND>(windows->native(island));
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  EXPECT_EQ((std::vector<long>{rect.left, rect.top, rect.right, rect.bottom}),
            (std::vector<long>{record->rect.left, record->rect.top, record->rect.right, record->rect.bottom}));
  EXPECT_EQ(record->rect, target);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_STYLE) & platform::kFrameStyleBits, 0);

  // The HWND's region is the model's, pixel for pixel.
  HRGN expected = CreateRectRgn(0, 0, 0, 0);
  platform::RegionRect box = record->region->front();
  for (const auto& r : *record->region) {
    HRGN part = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    CombineRgn(expected, expected, part, RGN_OR);
    DeleteObject(part);
    box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
           std::max(box.bottom, r.bottom)};
  }
  HRGN held = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(hwnd, held), ERROR);
  EXPECT_TRUE(EqualRgn(held, expected));
  DeleteObject(held);
  DeleteObject(expected);

  // The shadow, a layered tool window right beneath the island.
  const auto shadow = island_shape::passive_shadow_handle();
  ASSERT_TRUE(shadow);
  const HWND shadow_hwnd = reinterpret_cast<HWND>(windows->native(*shadow));
  EXPECT_TRUE(GetWindowLongPtrW(shadow_hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  // Shown with the island. Its place right beneath the island is the model's to keep (its tests
  // hold it); under Wine 8 without a window manager the order of the two was seen to change
  // between two reads while Wine maps them, so it is not asserted here.
  EXPECT_TRUE(IsWindowVisible(shadow_hwnd));
  const auto order = windows->z_order();
  EXPECT_NE(std::find(order.begin(), order.end(), *shadow), order.end());

  // The X server's window: the same place, size and shape.
  const std::string x_window = x_window_of(hwnd);
  std::string info;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    info = run_x("xwininfo -shape -id " + x_window);
  } while ((number(info, "Absolute upper-left X") != target.left || info.find("IsViewable") == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(number(info, "Absolute upper-left X"), target.left) << info;
  EXPECT_EQ(number(info, "Absolute upper-left Y"), target.top) << info;
  EXPECT_EQ(number(info, "Width"), width) << info;
  EXPECT_EQ(number(info, "Height"), height) << info;
  const auto extents = info.find("Window shape extents");
  ASSERT_NE(extents, std::string::npos) << info;
  const std::string size = std::to_string(box.right - box.left) + "x" + std::to_string(box.bottom - box.top);
  EXPECT_NE(info.find(size, extents), std::string::npos) << size << " in " << info.substr(extents);

  if (const char* shots = std::getenv("QUILLET_TEST_SHOTS")) {
    // A grey root, so that the black island and its soft shadow show.
    run_x("xsetroot -solid '#8899aa' && mkdir -p '" + std::string(shots) + "' && import -window root '" + shots + "/island_collapsed_win32.png'");
  }
  island_shape::release_motion_shadow();
}

// Another program's window as the full-screen rule sees it, every fact read from the system.
std::optional<DesktopWindowFacts> facts_of(HWND hwnd) {
  if (!IsWindow(hwnd)) return std::nullopt;
  DesktopWindowFacts facts;
  facts.window = reinterpret_cast<std::uintptr_t>(hwnd);
  DWORD process = 0;
  facts.thread = GetWindowThreadProcessId(hwnd, &process);
  facts.process = process;
  facts.visible = IsWindowVisible(hwnd) != FALSE;
  facts.iconic = IsIconic(hwnd) != FALSE;
  facts.zoomed = IsZoomed(hwnd) != FALSE;
  facts.cloaked = platform::windows::is_cloaked(facts.window);
  wchar_t name[128] = L"";
  GetClassNameW(hwnd, name, 128);
  facts.class_name.assign(name, name + wcslen(name));
  facts.style = static_cast<std::uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  facts.frame = platform::windows::frame_bounds(facts.window);
  if (facts.frame) {
    const platform::PixelPoint centre{facts.frame->x + facts.frame->width / 2, facts.frame->y + facts.frame->height / 2};
    if (auto nearest = platform::windows::win32_monitors().monitor_from_point(centre); nearest && *nearest) {
      facts.monitor = 0;
      facts.monitor_rect = (*nearest)->bounds;
    }
  }
  return facts;
}

TEST(IslandOnWin32, AnotherProgramsBorderlessWindowOverTheMonitorCountsAsFullScreen) {
  // Wine's own notepad, made borderless over the whole screen as a full-screen program makes itself.
  platform::SpawnOptions options;
  options.null_stdio = true;
  auto notepad = platform::spawn_process("C:\\windows\\notepad.exe", {}, options);
  ASSERT_TRUE(notepad) << notepad.error();
  HWND hwnd = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((hwnd = FindWindowW(L"Notepad", nullptr)) == nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(hwnd, nullptr) << "notepad made no window";
  const auto framed = facts_of(hwnd);
  ASSERT_TRUE(framed);
  EXPECT_FALSE(detect_fullscreen_foreground(framed, GetCurrentProcessId(), 0)) << "a captioned window never counts";

  SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE);
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 1024, 768, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  auto facts = facts_of(hwnd);
  ASSERT_TRUE(facts && facts->frame);
  EXPECT_EQ(*facts->frame, (platform::PixelRect{0, 0, 1024, 768}));
  EXPECT_FALSE(facts->cloaked);
  const auto match = detect_fullscreen_foreground(facts, GetCurrentProcessId(), 0);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->process, facts->process);
  // Three pixels short of an edge is a window, not a full screen.
  SetWindowPos(hwnd, nullptr, 0, 0, 1021, 768, SWP_NOZORDER);
  EXPECT_FALSE(detect_fullscreen_foreground(facts_of(hwnd), GetCurrentProcessId(), 0));
  // Gone between two looks: no facts, no match.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(platform::wait_process_end(*notepad, std::chrono::milliseconds(10000)));
  EXPECT_FALSE(facts_of(hwnd));
}

}  // namespace
}  // namespace quillet::island
