// The caret lookup of the clipboard window on a Linux desktop, with the facilities the choice
// gives a program there: the X display's desktop and input, and the accessibility bus. A GTK 3
// program focused under a window manager is the paste target; its caret is found where its
// toolkit lays out the character at the caret.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "clipboard/caret.hpp"
#include "clipboard/paste.hpp"
#include "platform/atspi_accessibility.hpp"
#include "platform/testing/accessible_client.hpp"
#include "platform/x11_input.hpp"
#include "platform/x11_system.hpp"

namespace quillet::clipboard_history {
namespace {

using namespace std::chrono_literals;
using platform::test_support::AccessibleSession;

// Whether the window manager takes a window mapped now: it drops those mapped while it starts.
bool window_manager_ready(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  bool managed = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!managed && std::chrono::steady_clock::now() < deadline) {
    XUnmapWindow(display, probe);
    XMapWindow(display, probe);
    XSync(display, False);
    std::this_thread::sleep_for(100ms);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, probe, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data);
    managed = data != nullptr && count > 0;
    if (data != nullptr) XFree(data);
  }
  XDestroyWindow(display, probe);
  XCloseDisplay(display);
  return managed;
}

TEST(CaretOnTheAccessibilityBus, TheFocusedProgramsCaretAnchorsTheWindowBelowIt) {
  if (const auto missing = AccessibleSession::missing(); !missing.empty()) GTEST_SKIP() << missing;
  if (!platform::test_support::on_path("openbox")) GTEST_SKIP() << "openbox is not installed";
  AccessibleSession session;
  ASSERT_TRUE(session.ready()) << "Xvfb or dbus-daemon did not start";
  auto window_manager = session.start({"openbox", "--sm-disable"});
  ASSERT_TRUE(window_manager_ready(session.display())) << "openbox did not start";
  auto system = platform::open_x11_system(session.display());
  ASSERT_TRUE(system) << system.error();
  auto input = platform::open_x11_input(session.display());
  ASSERT_TRUE(input) << input.error();
  const platform::Desktop& desktop = (*system)->desktop();
  auto accessibility = platform::open_atspi_accessibility(platform::foreground_of(desktop), 1s);
  ASSERT_TRUE(accessibility) << accessibility.error();

  const auto caret = session.start_client();
  ASSERT_TRUE(caret) << "the program did not report its caret";
  // The window manager's record of the active window follows the focus a moment later.
  auto target = capture_paste_target(desktop, **input);
  const auto settled = std::chrono::steady_clock::now() + 10s;
  auto is_client = [&] {
    const auto window = target ? desktop.window(target->window) : std::nullopt;
    return window && window->process == static_cast<std::uint32_t>(caret->process);
  };
  while (!is_client() && std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(50ms);
    target = capture_paste_target(desktop, **input);
  }
  ASSERT_TRUE(target) << target.error();
  ASSERT_TRUE(is_client()) << "the program never came to the foreground: " << target->window << " of "
                           << (desktop.window(target->window) ? desktop.window(target->window)->process : 0) << ", not "
                           << caret->process;

  const CaretContext context{&desktop, input->get(), accessibility->get(), [] { return std::chrono::steady_clock::now(); }};
  auto answer = std::make_shared<CaretAnswer>();
  std::optional<platform::PixelPoint> anchor;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The program registers on the accessibility bus shortly after it starts.
  while (!anchor && std::chrono::steady_clock::now() < deadline) {
    const CaretRequest request{*target, answer, std::chrono::steady_clock::now() + 5s, {}};
    anchor = locate_caret_by_automation(context, request);
    if (!anchor) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(anchor) << "no caret through the accessibility bus";
  // The window opens at the caret's left, below its bottom.
  EXPECT_NEAR(anchor->x, caret->x, 1);
  EXPECT_NEAR(anchor->y, caret->y + caret->height, 1);
}

}  // namespace
}  // namespace quillet::clipboard_history
