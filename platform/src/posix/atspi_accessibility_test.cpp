// The AT-SPI backend against a real GTK 3 program on an X server and a session bus of the
// test's own: the caret the backend reports is where the program's own toolkit lays out the
// character at its caret; without a bus, or for a program that is not on it, nothing is offered.
#include "platform/atspi_accessibility.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/accessible_client.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using test_support::AccessibleSession;

// Drives the accessibility backend against a live GTK client, with a fresh session built for each
// fixture test. A test passes the backend a callback naming the foreground process and a time
// limit, then compares what the backend offers with what the client reported or with nothing at
// all. Where a caret is expected, the test asks repeatedly up to a deadline. The bus-less test
// stands outside the fixture, since it needs no session and changes the bus address itself.
class AtspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies use
    // session_ without a null check.
    if (const auto missing = AccessibleSession::missing(); !missing.empty()) GTEST_SKIP() << missing;
    session_ = std::make_unique<AccessibleSession>();
    ASSERT_TRUE(session_->ready()) << "Xvfb or dbus-daemon did not start";
  }

  std::unique_ptr<AccessibleSession> session_;
};

TEST_F(AtspiTest, TheFocusedEntrysCaretIsWhereItsToolkitLaysItOut) {
  const auto caret = session_->start_client();
  ASSERT_TRUE(caret) << "the client did not report its caret";
  const auto [process, x, y, width, height] = *caret;

  // The callback hands this id to the backend, so finding 77 in native_window below shows that the
  // callback's value is passed through.
  constexpr DesktopWindowId kWindow = 77;
  auto accessibility = open_atspi_accessibility(
      [&]() -> std::optional<ForegroundApplication> {
        return ForegroundApplication{kWindow, static_cast<std::uint32_t>(process)};
      },
      1s);
  ASSERT_TRUE(accessibility) << accessibility.error();
  ASSERT_TRUE((*accessibility)->automation_available());

  // The bridge registers the program on the bus shortly after it starts.
  std::optional<AutomationElement> focused;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    focused = (*accessibility)->focused_element();
    // Focus alone does not end the wait, because the checks below read the rectangles. At the
    // deadline the last answer falls through to the assertions, which then say what was absent.
    if (focused && focused->caret_range && focused->caret_range->second.rects) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(focused) << "no focused object of the program";
  EXPECT_TRUE(focused->keyboard_focus);
  EXPECT_FALSE(focused->offscreen);
  EXPECT_EQ(focused->native_window, kWindow);
  ASSERT_TRUE(focused->caret_range);
  EXPECT_TRUE(focused->caret_range->first);
  EXPECT_TRUE(focused->caret_range->second.empty);
  const auto& rects = focused->caret_range->second.rects;
  ASSERT_TRUE(rects);
  // Four numbers are exactly one rectangle: x, y, width and height.
  ASSERT_EQ(rects->values.size(), 4U);
  EXPECT_NEAR(rects->values[0], x, 1);
  EXPECT_NEAR(rects->values[1], y, 1);
  EXPECT_NEAR(rects->values[2], width, 1);
  EXPECT_NEAR(rects->values[3], height, 1);
  // The element asked for again is the same, still focused.
  const auto again = (*accessibility)->element(focused->id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->keyboard_focus);
  // A second lookup of the focus must give the same id, so ids can be kept between calls.
  EXPECT_EQ((*accessibility)->focused_element()->id, focused->id);
  EXPECT_FALSE((*accessibility)->parent(focused->id));
  EXPECT_FALSE((*accessibility)->caret_object(kWindow));
}

TEST_F(AtspiTest, AProgramThatStopsAnsweringOffersNothingInTimeAndItsCaretAfterItResumes) {
  const auto caret = session_->start_client();
  ASSERT_TRUE(caret) << "the client did not report its caret";
  auto accessibility = open_atspi_accessibility(
      [&] { return std::optional<ForegroundApplication>{{3, static_cast<std::uint32_t>(caret->process)}}; }, 200ms);
  ASSERT_TRUE(accessibility) << accessibility.error();
  std::optional<AutomationElement> focused;
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       !(focused && focused->caret_range) && std::chrono::steady_clock::now() < deadline;) {
    focused = (*accessibility)->focused_element();
  }
  ASSERT_TRUE(focused && focused->caret_range);

  // SIGSTOP freezes the client without ending it: its bus connection stays open, and calls to it
  // go unanswered instead of failing at once.
  ASSERT_EQ(::kill(caret->process, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE((*accessibility)->focused_element());
  // The id found earlier is expected to still give an element, only without keyboard focus.
  EXPECT_FALSE((*accessibility)->element(focused->id)->keyboard_focus);
  // The bound covers both calls together and leaves room for about fifteen waits of 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_EQ(::kill(caret->process, SIGCONT), 0);
  // Without the reset, the answer from before the stop would satisfy the loop at once.
  focused.reset();
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !(focused && focused->caret_range) && std::chrono::steady_clock::now() < deadline;) {
    focused = (*accessibility)->focused_element();
  }
  EXPECT_TRUE(focused && focused->caret_range);
}

TEST_F(AtspiTest, AProgramNotOnTheBusOrNoForegroundOffersNothing) {
  std::optional<ForegroundApplication> front = ForegroundApplication{5, static_cast<std::uint32_t>(::getpid())};
  // The callback captures front by reference, so the reset below changes what this same backend
  // sees.
  auto accessibility = open_atspi_accessibility([&] { return front; }, 1s);
  ASSERT_TRUE(accessibility) << accessibility.error();
  EXPECT_FALSE((*accessibility)->focused_element());
  front.reset();
  EXPECT_FALSE((*accessibility)->focused_element());
  EXPECT_FALSE((*accessibility)->element(1));
}

TEST(AtspiNoBus, WithoutASessionBusTheBackendDoesNotOpen) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The value is copied because setenv() may invalidate the pointer that getenv() returned.
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillet-test-bus", 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  const auto start = std::chrono::steady_clock::now();
  auto accessibility = open_atspi_accessibility([] { return std::optional<ForegroundApplication>{}; }, 200ms);
  EXPECT_FALSE(accessibility);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  if (kept.empty()) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  }
}

}  // namespace
}  // namespace platform
