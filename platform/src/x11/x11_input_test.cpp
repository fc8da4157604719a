// Typed keys on an X server of the test's own (Xvfb): a small client of the test records the key
// events its window gets, so what reaches it is what the server delivered; keys held with
// xdotool are seen down; a changed keyboard map is followed; a server gone away is no crash.
#include "platform/x11_input.hpp"

#include <gtest/gtest.h>

#include "platform/testing/xvfb.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

using test_support::on_path;
using test_support::run_on;
using test_support::Xvfb;

using namespace std::chrono_literals;

struct KeyEvent {
  bool press;
  KeySym sym;
  unsigned code;
  // Whether Control was down just before this event, as X's state field has it: false on Control's
  // own press, true on its release.
  bool control;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A window of another program, holding the focus, that records every key event it gets.
class Recorder {
 public:
  explicit Recorder(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | ExposureMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    // The XSync above has the window mapped before this: X refuses the focus to a window that is
    // not viewable.
    focus();
    reader_ = std::thread([this] { read(); });
  }
  ~Recorder() {
    // The reader must have ended before the connection closes, since it calls Xlib until it sees
    // the flag.
    stop_.store(true);
    reader_.join();
    XCloseDisplay(display_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  Window window() const { return window_; }
  void focus() {
    // The reader uses the same connection, and Xlib is not made thread-safe here, so the mutex
    // covers Xlib calls as well as the event list.
    std::lock_guard lock(mutex_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // The events once `count` have come, or what came within ten seconds.
  std::vector<KeyEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so events already recorded count. After a timeout
    // the list is shorter than asked, which is why callers check its size before indexing.
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void read() {
    while (!stop_.load()) {
      {
        // Held only while the queue is drained; the sleep below is outside it, so focus(),
        // wait_for() and clear() get their turn.
        std::lock_guard lock(mutex_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          if (event.type != KeyPress && event.type != KeyRelease) continue;
          // Index 0 takes the key's unshifted symbol, so V reads as XK_v whatever modifiers are
          // down.
          events_.push_back({event.type == KeyPress, XLookupKeysym(&event.xkey, 0), event.xkey.keycode,
                             (event.xkey.state & ControlMask) != 0});
          changed_.notify_all();
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  Display* display_;
  Window window_ = None;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyEvent> events_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The flag is true for a release: Control down, V down, V up, Control up, so V is pressed and
// released while Control is held.
const std::vector<KeyInput> kCtrlV{{kKeyControl, false}, {kKeyV, false}, {kKeyV, true}, {kKeyControl, true}};

class X11InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion here keeps the test's body from running, so tests may use
    // input_ unchecked.
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    auto input = open_x11_input(server_.name());
    ASSERT_TRUE(input) << input.error();
    input_ = std::move(*input);
  }
  Xvfb server_;
  // Declared after server_, so it is destroyed first, while its server still runs.
  std::unique_ptr<Input> input_;
};

TEST_F(X11InputTest, KeysTheUserHoldsAreDownUntilReleasedAndCtrlVReachesTheFocusedWindow) {
  Recorder recorder(server_.name());
  // The keys stay down on the server after this xdotool has ended; a second run releases them.
  ASSERT_EQ(run_on(server_.name(), {"xdotool", "keydown", "ctrl+9"}), 0);
  EXPECT_TRUE(input_->key_down(kKeyControl));
  EXPECT_TRUE(input_->key_down(0x39));
  EXPECT_FALSE(input_->key_down(kKeyV));
  EXPECT_FALSE(input_->key_down(0x10));
  ASSERT_EQ(run_on(server_.name(), {"xdotool", "keyup", "ctrl+9"}), 0);
  EXPECT_FALSE(input_->key_down(kKeyControl));
  EXPECT_FALSE(input_->key_down(0x39));
  // Two presses and two releases came from xdotool. They are waited for before clearing, or a late
  // one would be counted among the Ctrl+V events below.
  recorder.wait_for(4);
  recorder.clear();

  const auto info = input_->thread_info(1);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->focus, recorder.window());
  ASSERT_EQ(input_->send_input(kCtrlV), kCtrlV.size());
  const auto events = recorder.wait_for(4);
  ASSERT_EQ(events.size(), 4U);
  EXPECT_TRUE(events[0].press && events[0].sym == XK_Control_L);
  EXPECT_TRUE(events[1].press && events[1].sym == XK_v && events[1].control);
  EXPECT_TRUE(!events[2].press && events[2].sym == XK_v && events[2].control);
  EXPECT_TRUE(!events[3].press && events[3].sym == XK_Control_L);
}

TEST_F(X11InputTest, AKeyboardMapChangedWhileRunningIsFollowed) {
  Recorder recorder(server_.name());
  Display* other = XOpenDisplay(server_.name().c_str());
  ASSERT_NE(other, nullptr);
  // Looked up before the map changes; afterwards this key types Q.
  const KeyCode old_v = XKeysymToKeycode(other, XK_v);
  int first = 0;
  int last = 0;
  XDisplayKeycodes(other, &first, &last);
  // A layout that puts V on a key of its own (one the map leaves empty) and something else on V's.
  KeyCode spare = 0;
  // X key codes start at 8, so 0 can stand for "none found".
  for (int code = last; code >= first && spare == 0; --code) {
    if (XkbKeycodeToKeysym(other, static_cast<KeyCode>(code), 0, 0) == NoSymbol) spare = static_cast<KeyCode>(code);
  }
  ASSERT_NE(spare, 0);
  // Two symbols per key: plain, then with Shift.
  KeySym v[2] = {XK_v, XK_V};
  KeySym q[2] = {XK_q, XK_Q};
  XChangeKeyboardMapping(other, spare, 2, v, 1);
  XChangeKeyboardMapping(other, old_v, 2, q, 1);
  // Both changes have reached the server before anything is typed.
  XSync(other, False);

  ASSERT_EQ(input_->send_input(kCtrlV), kCtrlV.size());
  const auto events = recorder.wait_for(4);
  ASSERT_EQ(events.size(), 4U);
  // An input still using the old map would press old_v here, and the window would see Q.
  EXPECT_EQ(events[1].code, spare);
  EXPECT_EQ(events[1].sym, XK_v);
  ASSERT_EQ(run_on(server_.name(), {"xdotool", "keydown", "v"}), 0);
  EXPECT_TRUE(input_->key_down(kKeyV));
  ASSERT_EQ(run_on(server_.name(), {"xdotool", "keyup", "v"}), 0);
  XCloseDisplay(other);
}

TEST_F(X11InputTest, TheFocusIsGivenToTheWindowAskedFor) {
  Recorder first(server_.name());
  Recorder second(server_.name());
  // Each Recorder takes the focus when made, so the later one has it.
  ASSERT_EQ(input_->thread_info(1)->focus, second.window());
  ASSERT_TRUE(input_->set_focus(first.window()));
  EXPECT_EQ(input_->thread_info(1)->focus, first.window());
  ASSERT_EQ(input_->send_input(kCtrlV), kCtrlV.size());
  EXPECT_EQ(first.wait_for(4).size(), 4U);
  // A count of 0 is met at once, so this reads what has been recorded without the ten-second wait.
  EXPECT_TRUE(second.wait_for(0).empty());
}

TEST_F(X11InputTest, AServerGoneAwayLeavesNothingDownAndNothingTyped) {
  // No Recorder in this test: its connection has no exit handler of its own, so Xlib would end the
  // process once the server is gone.
  server_.stop();
  EXPECT_FALSE(input_->key_down(kKeyControl));
  EXPECT_EQ(input_->send_input(kCtrlV), 0U);
  EXPECT_FALSE(input_->thread_info(1));
  EXPECT_FALSE(input_->set_focus(1));
}

}  // namespace
}  // namespace platform
