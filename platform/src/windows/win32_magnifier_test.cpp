// The Magnification API magnifier under Wine, on an X server of the test's own (with_xvfb.sh).
// Wine has no magnification.dll: the system's refusal is what the program meets there. The
// capture itself runs through a stand-in DLL (testing/magnification_stand_in.cpp) whose magnifier
// reads the real screen: the X root carries a known picture (xsetroot with a bitmap of the
// test's), and the pictures the callback receives are compared with it pixel by pixel.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/win32_magnifier.hpp"
#include "win32_test_support.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using win32_test::run_x;
using win32_test::unix_temp;
using win32_test::windows_path_of;
using win32_test::write_file;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
// Foreground and background of the root's bitmap: every channel differs, so that an order of
// channels other than B, G, R, A shows.
constexpr std::uint8_t kFore[3] = {0x00, 0x80, 0xFF}, kBack[3] = {0xC0, 0x40, 0x10};  // B, G, R

// Blocks of 4 x 4 pixels, fore or back by a hash of the block: no shift, flip or stride error
// keeps the picture.
bool fore_at(int x, int y) {
  const std::uint32_t block = static_cast<std::uint32_t>(x / 4) * 7919U + static_cast<std::uint32_t>(y / 4);
  return ((block * 2654435761U) >> 13) & 1U;
}

std::string screen_bitmap() {
  const int stride = (kScreenWidth + 7) / 8;
  std::string text = "#define p_width " + std::to_string(kScreenWidth) + "\n#define p_height " +
                     std::to_string(kScreenHeight) + "\nstatic unsigned char p_bits[] = {\n";
  char hex[8];
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int b = 0; b < stride; ++b) {
      unsigned value = 0;
      for (int bit = 0; bit < 8; ++bit) value |= (fore_at(b * 8 + bit, y) ? 1U : 0U) << bit;
      std::snprintf(hex, sizeof hex, "0x%02x,", value);
      text += hex;
    }
    text += '\n';
  }
  return text + "};\n";
}

struct Picture {
  PixelRect source;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Channels further than `tolerance` from the root's picture at the source's place.
std::size_t differences(const Picture& picture, int tolerance) {
  std::size_t count = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      const std::uint8_t* want = fore_at(picture.source.x + static_cast<int>(x), picture.source.y + static_cast<int>(y))
                                     ? kFore
                                     : kBack;
      for (int c = 0; c < 3; ++c) count += std::abs(p[c] - want[c]) > tolerance;
    }
  }
  return count;
}

HWND make_window(const wchar_t* title, int x, int y, bool shown) {
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", title, WS_POPUP, x, y, 120, 80, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (shown) ShowWindow(window, SW_SHOWNOACTIVATE);
  return window;
}

TEST(Win32Magnifier, WithoutTheSystemsMagnificationDllInitialiseRefusesAndNamesWhy) {
  auto magnifier = windows::make_win32_magnifier();
  EXPECT_FALSE(magnifier->initialize());
  EXPECT_NE(magnifier->refusal().find("magnification.dll"), std::string::npos) << magnifier->refusal();
  // No host without the API, and the program's own windows are still listed.
  EXPECT_EQ(magnifier->create_host({0, 0, 64, 64}, [](MagnifierHost, const ScalingImage&) {}), std::nullopt);
  const HWND own = make_window(L"listed", 10, 10, false);
  const auto listed = magnifier->enumerate();
  ASSERT_TRUE(listed);
  const auto found = std::find_if(listed->begin(), listed->end(),
                                  [&](const auto& entry) { return entry.first == reinterpret_cast<std::uintptr_t>(own); });
  ASSERT_NE(found, listed->end());
  EXPECT_EQ(found->second, magnifier->own_process());
  EXPECT_FALSE(magnifier->is_visible(found->first));
  ShowWindow(own, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(magnifier->is_visible(found->first));
  DestroyWindow(own);
}

// A magnifier over the stand-in: the root's known picture set from the X side first.
class StandInCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string bitmap = unix_temp() + "/screen.xbm";
    write_file(windows_path_of(bitmap), screen_bitmap());
    const auto set = run_x("xsetroot", {"-bitmap", bitmap, "-fg", "#FF8000", "-bg", "#1040C0"});
    ASSERT_EQ(set.status, 0) << set.output;
    library_ = windows_path_of(QUILLET_MAGNIFICATION_STAND_IN).wstring();
    magnifier_ = windows::make_win32_magnifier(library_);
    ASSERT_TRUE(magnifier_->initialize()) << magnifier_->refusal();
    stand_in_ = GetModuleHandleW(library_.c_str());
    ASSERT_NE(stand_in_, nullptr);
  }
  void TearDown() override { magnifier_->uninitialize(); }

  template <typename Fn>
  Fn entry(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(stand_in_, name)));
  }

  // Points the host at `source` and dispatches until a picture of that source arrived.
  std::optional<Picture> capture(MagnifierHost host, const PixelRect& source) {
    current_ = source;
    pictures_.clear();
    for (int round = 0; round < 100 && pictures_.empty(); ++round) {
      magnifier_->set_source(host, source);
      magnifier_->invalidate(host);
      magnifier_->dispatch();
      if (pictures_.empty()) std::this_thread::sleep_for(20ms);
    }
    if (pictures_.empty()) return std::nullopt;
    return pictures_.back();
  }

  ScalingCallback recorder() {
    return [this](MagnifierHost host, const ScalingImage& image) {
      hosts_seen_.push_back(host);
      Picture picture{current_, image.width, image.height, {}};
      for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.data + image.offset + static_cast<std::size_t>(y) * image.stride;
        picture.pixels.insert(picture.pixels.end(), row, row + static_cast<std::size_t>(image.width) * 4);
      }
      pictures_.push_back(std::move(picture));
    };
  }

  std::wstring library_;
  std::unique_ptr<windows::Win32Magnifier> magnifier_;
  HMODULE stand_in_ = nullptr;
  PixelRect current_;
  std::vector<Picture> pictures_;
  std::vector<MagnifierHost> hosts_seen_;
};

TEST_F(StandInCapture, TheCallbackReceivesTheScreenBehindTheSourceAndFollowsItsMoves) {
  const auto host = magnifier_->create_host({200, 150, 256, 128}, recorder());
  ASSERT_TRUE(host);
  // The host is never shown.
  EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(*host)));
  ASSERT_TRUE(magnifier_->set_filter(*host, {*host}));

  // Exact pixels are expected from a 24-bit server; 1 per channel is allowed for the readback.
  const auto first = capture(*host, {200, 150, 256, 128});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 256U);
  EXPECT_EQ(first->height, 128U);
  EXPECT_EQ(differences(*first, 1), 0U);
  EXPECT_EQ(hosts_seen_.front(), *host);

  // Moved and resized, at an offset that is no multiple of the blocks.
  ASSERT_TRUE(magnifier_->move_host(*host, {517, 301, 131, 77}));
  const auto moved = capture(*host, {517, 301, 131, 77});
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->width, 131U);
  EXPECT_EQ(moved->height, 77U);
  EXPECT_EQ(differences(*moved, 1), 0U);
  // The same pixels read against another place would not match: the check can fail.
  Picture shifted = *moved;
  shifted.source.x += 1;
  EXPECT_GT(differences(shifted, 1), 1000U);

  magnifier_->destroy_host(*host);
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(*host)));
  // A gone host, or an id that never was one: every step refuses.
  EXPECT_FALSE(magnifier_->move_host(*host, {0, 0, 8, 8}));
  EXPECT_FALSE(magnifier_->set_filter(*host, {*host}));
  EXPECT_FALSE(magnifier_->move_host(12345, {0, 0, 8, 8}));
}

TEST_F(StandInCapture, TheProgramsOwnWindowsAreHandedToTheExclusionFilter) {
  const HWND shown = make_window(L"island", 20, 20, true);
  const HWND hidden = make_window(L"hidden", 40, 40, false);
  const auto host = magnifier_->create_host({600, 400, 64, 64}, recorder());
  ASSERT_TRUE(host);
  const auto listed = magnifier_->enumerate();
  ASSERT_TRUE(listed);
  std::vector<ScreenWindowId> own;
  for (const auto& [id, process] : *listed) {
    if (process == magnifier_->own_process()) own.push_back(id);
  }
  ASSERT_TRUE(magnifier_->set_filter(*host, own));
  std::vector<HWND> filter(64);
  const int count = entry<int(WINAPI*)(HWND*, int)>("StandInLastFilter")(filter.data(), 64);
  filter.resize(static_cast<std::size_t>(count));
  for (const HWND window : {shown, hidden, reinterpret_cast<HWND>(*host)}) {
    EXPECT_NE(std::find(filter.begin(), filter.end(), window), filter.end());
  }
  // Nothing of another process (Wine's desktop and the X side's windows) is left out.
  for (const HWND window : filter) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    EXPECT_EQ(process, GetCurrentProcessId());
  }
  magnifier_->destroy_host(*host);
  DestroyWindow(shown);
  DestroyWindow(hidden);
}

}  // namespace
}  // namespace platform
