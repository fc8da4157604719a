// Hot keys on an X server of the test's own (Xvfb): keys pressed with xdotool reach the
// handlers on the UI thread, another client's grab refuses a registration, and what the server
// holds afterwards is read back by grabbing from a second connection.
#include "platform/x11_shortcuts.hpp"
#include "platform/ui_thread.hpp"

#include <gtest/gtest.h>

#include "platform/testing/xvfb.hpp"
#include "platform/x11_errors.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

using test_support::Xvfb;
using test_support::on_path;

using namespace std::chrono_literals;




// Another program on the same server, grabbing keys of its own.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  KeyCode code(KeySym sym) const { return XKeysymToKeycode(display_, sym); }

  // The modifier bit of Mod1…Mod5 that carries `sym` on this server (0 when none does).
  unsigned modifier_of(KeySym sym) const {
    unsigned bit = 0;
    XModifierKeymap* map = XGetModifierMapping(display_);
    for (int m = 3; m < 8 && bit == 0; ++m) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode c = map->modifiermap[m * map->max_keypermod + i];
        if (c != 0 && XkbKeycodeToKeysym(display_, c, 0, 0) == sym) bit = 1U << m;
      }
    }
    XFreeModifiermap(map);
    return bit;
  }

  // True when the server grants the grab, false when someone else holds it (BadAccess).
  bool grab(KeySym sym, unsigned modifiers) {
    platform::x11::ErrorTrap trap(display_);
    XGrabKey(display_, code(sym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    return trap.sync() == Success;
  }
  void ungrab(KeySym sym, unsigned modifiers) {
    XUngrabKey(display_, code(sym), modifiers, DefaultRootWindow(display_));
    XSync(display_, False);
  }

  // The keysyms of key `code` become `syms` (lower and upper case), as a layout switch does.
  void map_key(KeyCode code, KeySym sym) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display_, code, 2, syms, 1);
    XSync(display_, False);
  }
  // A key code the server's map leaves empty.
  KeyCode spare_code() const {
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display_, &first, &last);
    for (int c = last; c >= first; --c) {
      if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(c), 0, 0) == NoSymbol) return static_cast<KeyCode>(c);
    }
    return 0;
  }
  // Whether the combination on key code `code` is free, tried by grabbing and giving it back.
  bool code_free(KeyCode code, unsigned modifiers) {
    platform::x11::ErrorTrap trap(display_);
    XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
    const bool free = trap.sync() == Success;
    if (free) {
      XUngrabKey(display_, code, modifiers, DefaultRootWindow(display_));
      XSync(display_, False);
    }
    return free;
  }

  // The lock modifiers now locked on the keyboard.
  unsigned locked() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state.locked_mods;
  }

 private:
  Display* display_;
};

// What reached a handler, and on which thread.
class Presses {
 public:
  ShortcutHandler handler() {
    return [this](const Shortcut& shortcut, KeyState state) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({shortcut, state, is_ui_thread()});
      }
      changed_.notify_all();
    };
  }
  struct Press {
    Shortcut shortcut;
    KeyState state;
    bool on_ui_thread;
  };
  // The presses once `count` have come, or what came before the deadline.
  std::vector<Press> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Press> seen_;
};

Shortcut key(std::string_view text) { return parse_shortcut_text(text).value(); }

class X11Shortcuts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (on_path("Xvfb") && on_path("xdotool")) server_ = new Xvfb();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/bootstrap installs both)";
    ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
    auto opened = open_x11_keyboard(server_->name());
    ASSERT_TRUE(opened) << opened.error();
    keyboard_ = std::move(*opened);
    shortcuts_ = make_x11_global_shortcuts(keyboard_);
    ASSERT_TRUE(ui_.start());
    other_ = std::make_unique<OtherClient>(server_->name());
    ctrl_alt_ = ControlMask | other_->modifier_of(XK_Alt_L);
    num_lock_ = other_->modifier_of(XK_Num_Lock);
  }
  void TearDown() override {
    shortcuts_.reset();
    keyboard_.reset();
    other_.reset();
  }

  tl::expected<void, std::string> register_on_ui(GlobalShortcuts& shortcuts, const Shortcut& shortcut) {
    return ui_.call([&] { return shortcuts.register_shortcut(shortcut, presses_.handler()); }).value();
  }
  int xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return test_support::run_on(server_->name(), std::move(arguments));
  }
  // Each variant of Ctrl+Alt+F9 the server must see grabbed: bare, with Num Lock, Caps Lock, both.
  std::vector<unsigned> ctrl_alt_f9_variants() const {
    return {ctrl_alt_, ctrl_alt_ | num_lock_, ctrl_alt_ | LockMask, ctrl_alt_ | num_lock_ | LockMask};
  }

  static inline Xvfb* server_ = nullptr;
  UiThread ui_;
  Presses presses_;
  std::shared_ptr<X11Keyboard> keyboard_;
  std::shared_ptr<GlobalShortcuts> shortcuts_;
  std::unique_ptr<OtherClient> other_;
  unsigned ctrl_alt_ = 0;
  unsigned num_lock_ = 0;
};

// The presses use Ctrl+Shift: the server's own keymap gives Ctrl+Alt+F-keys (terminal switch)
// and Ctrl+Alt+keypad +/- (zoom) actions that take the press before any client, as on a desktop.
TEST_F(X11Shortcuts, APressReachesTheHandlerOnTheUiThreadUnderEveryLockState) {
  ASSERT_NE(num_lock_, 0U) << "the server maps no Num Lock";
  ASSERT_TRUE(register_on_ui(*shortcuts_, key("Ctrl+Shift+F9")));
  struct Case {
    const char* name;
    std::vector<std::string> locks;
  };
  const Case cases[] = {
      {"no lock", {}}, {"Num Lock", {"Num_Lock"}}, {"Caps Lock", {"Caps_Lock"}}, {"both", {"Num_Lock", "Caps_Lock"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    presses_.clear();
    for (const auto& lock : c.locks) ASSERT_EQ(xdotool({"key", "--delay", "0", lock}), 0);
    EXPECT_EQ(other_->locked() != 0, !c.locks.empty());
    ASSERT_EQ(xdotool({"key", "--delay", "0", "ctrl+shift+F9"}), 0);
    const auto seen = presses_.wait_for(2);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].state, KeyState::pressed);
    EXPECT_EQ(seen[1].state, KeyState::released);
    for (const auto& press : seen) {
      EXPECT_EQ(press.shortcut, key("Ctrl+Shift+F9"));
      EXPECT_TRUE(press.on_ui_thread);
    }
    // Unlocked again for the next case.
    for (const auto& lock : c.locks) ASSERT_EQ(xdotool({"key", "--delay", "0", lock}), 0);
    EXPECT_EQ(other_->locked(), 0U);
  }
}

TEST_F(X11Shortcuts, AHeldKeyIsPressedOnceUntilReleased) {
  ASSERT_TRUE(register_on_ui(*shortcuts_, key("Ctrl+Shift+F9")));
  // A press of a key already down is the server's repeat.
  ASSERT_EQ(xdotool({"keydown", "--delay", "0", "ctrl+shift+F9", "keydown", "--delay", "0", "F9", "keydown", "--delay",
                     "0", "F9", "keyup", "--delay", "0", "ctrl+shift+F9"}),
            0);
  const auto seen = presses_.wait_for(2);
  // Anything a repeat made would have come before the release.
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].state, KeyState::pressed);
  EXPECT_EQ(seen[1].state, KeyState::released);
}

TEST_F(X11Shortcuts, KeyNamesAndModifiersReachTheServersKeys) {
  struct Case {
    const char* shortcut;
    const char* typed;  // as xdotool names the keys
  };
  const Case cases[] = {{"Ctrl+Alt+KeyA", "ctrl+alt+a"},         {"Shift+Ctrl+Digit1", "shift+ctrl+1"},
                        {"Ctrl+Alt+Backquote", "ctrl+alt+grave"}, {"Super+Alt+ArrowUp", "super+alt+Up"},
                        {"Ctrl+Shift+NumpadAdd", "ctrl+shift+KP_Add"}, {"Ctrl+Shift+F12", "ctrl+shift+F12"},
                        {"Ctrl+Alt+Slash", "ctrl+alt+slash"}};
  for (const auto& c : cases) ASSERT_TRUE(register_on_ui(*shortcuts_, key(c.shortcut))) << c.shortcut;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut);
    presses_.clear();
    ASSERT_EQ(xdotool({"key", "--delay", "0", c.typed}), 0);
    const auto seen = presses_.wait_for(2);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[0].shortcut, key(c.shortcut));
    EXPECT_EQ(seen[0].state, KeyState::pressed);
  }
  std::vector<Shortcut> in_order;
  for (const auto& c : cases) in_order.push_back(key(c.shortcut));
  EXPECT_EQ(shortcuts_->registered(), in_order);
}

TEST_F(X11Shortcuts, AGrabHeldByAnotherClientRefusesTheRegistrationWhichThenHoldsNothing) {
  ASSERT_NE(num_lock_, 0U) << "the server maps no Num Lock";
  // The other program holds the bare combination, or only its Num Lock variant.
  for (const unsigned held : {ctrl_alt_, ctrl_alt_ | num_lock_}) {
    SCOPED_TRACE(held);
    ASSERT_TRUE(other_->grab(XK_F9, held));
    const auto refused = register_on_ui(*shortcuts_, key("Ctrl+Alt+F9"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kShortcutTakenText);
    EXPECT_FALSE(shortcuts_->is_registered(key("Ctrl+Alt+F9")));
    EXPECT_TRUE(shortcuts_->registered().empty());
    other_->ungrab(XK_F9, held);
    // Every variant is free again: the refused registration left none of its grabs behind.
    for (const unsigned variant : ctrl_alt_f9_variants()) {
      EXPECT_TRUE(other_->grab(XK_F9, variant)) << variant;
      other_->ungrab(XK_F9, variant);
    }
  }
}

TEST_F(X11Shortcuts, UnregisterAndTheHoldersEndReleaseEveryGrab) {
  const Shortcut f9 = key("Ctrl+Alt+F9");
  ASSERT_TRUE(register_on_ui(*shortcuts_, f9));
  for (const unsigned variant : ctrl_alt_f9_variants()) EXPECT_FALSE(other_->grab(XK_F9, variant)) << variant;

  // A second holder of the same process is another registrant: refused, as X would not be.
  auto second = make_x11_global_shortcuts(keyboard_);
  EXPECT_EQ(register_on_ui(*second, f9).error(), kShortcutTakenText);

  ASSERT_TRUE(shortcuts_->unregister(f9));
  EXPECT_FALSE(shortcuts_->is_registered(f9));
  EXPECT_EQ(shortcuts_->unregister(f9).error(), kShortcutNotRegisteredText);
  for (const unsigned variant : ctrl_alt_f9_variants()) {
    EXPECT_TRUE(other_->grab(XK_F9, variant)) << variant;
    other_->ungrab(XK_F9, variant);
  }

  // Now the second holder can have it, and gives it back when it ends.
  ASSERT_TRUE(register_on_ui(*second, f9));
  EXPECT_FALSE(other_->grab(XK_F9, ctrl_alt_));
  second.reset();
  EXPECT_TRUE(other_->grab(XK_F9, ctrl_alt_));
}

// The server's own answer comes after the keyboard's re-grab: wait until it holds `code`.
bool held_within(OtherClient& other, KeyCode code, unsigned modifiers, bool held) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (other.code_free(code, modifiers) == held) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(X11Shortcuts, AShortcutFollowsItsKeyWhenTheKeyboardMapChanges) {
  ASSERT_TRUE(register_on_ui(*shortcuts_, key("Ctrl+Shift+F9")));
  const KeyCode old_f9 = other_->code(XK_F9);
  const KeyCode spare = other_->spare_code();
  ASSERT_NE(spare, 0);
  const unsigned ctrl_shift = ControlMask | ShiftMask;
  // A layout with F9 on another key, and a key of its own where F9 was.
  other_->map_key(spare, XK_F9);
  other_->map_key(old_f9, XK_F13);
  ASSERT_TRUE(held_within(*other_, spare, ctrl_shift, true));
  EXPECT_TRUE(other_->code_free(old_f9, ctrl_shift));
  ASSERT_EQ(xdotool({"key", "--delay", "0", "ctrl+shift+F9"}), 0);
  const auto seen = presses_.wait_for(2);
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].shortcut, key("Ctrl+Shift+F9"));

  // Back to the first layout: the grab comes back to F9's first key.
  other_->map_key(spare, NoSymbol);
  other_->map_key(old_f9, XK_F9);
  ASSERT_TRUE(held_within(*other_, old_f9, ctrl_shift, true));
  EXPECT_TRUE(other_->code_free(spare, ctrl_shift));
  EXPECT_TRUE(shortcuts_->is_registered(key("Ctrl+Shift+F9")));
}

TEST(X11ShortcutsServer, AServerGoneAwayIsReportedOnceAndLaterRegistrationsFail) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_FALSE(server.name().empty());
  std::mutex mutex;
  std::condition_variable changed;
  int reports = 0;
  auto keyboard = open_x11_keyboard(server.name(), [&] {
    std::lock_guard lock(mutex);
    ++reports;
    changed.notify_all();
  });
  ASSERT_TRUE(keyboard) << keyboard.error();
  auto shortcuts = make_x11_global_shortcuts(*keyboard);
  ASSERT_TRUE(shortcuts->register_shortcut(key("Ctrl+Shift+F9"), {}));
  server.stop();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return reports > 0; }));
  }
  const auto refused = shortcuts->register_shortcut(key("Ctrl+Shift+F10"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the X display went away");
  EXPECT_TRUE(shortcuts->unregister(key("Ctrl+Shift+F9")));
  shortcuts.reset();
  keyboard->reset();
  EXPECT_EQ(reports, 1);
}

}  // namespace
// Xlib's error handler is the process's: each connection's trap must still catch only its own
// errors while other threads trap theirs, and an error of ours outside a trap ends nothing.
TEST(X11Errors, EachConnectionsTrapCatchesItsOwnErrorsWhileOtherThreadsTrapTheirs) {
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_FALSE(server.name().empty());
  Display* holder = XOpenDisplay(server.name().c_str());
  Display* refused = XOpenDisplay(server.name().c_str());
  Display* granted = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(holder != nullptr && refused != nullptr && granted != nullptr);
  const KeyCode f9 = XKeysymToKeycode(holder, XK_F9);
  const KeyCode f10 = XKeysymToKeycode(holder, XK_F10);
  XGrabKey(holder, f9, ControlMask, DefaultRootWindow(holder), False, GrabModeAsync, GrabModeAsync);
  XSync(holder, False);

  constexpr int kRounds = 300;
  int refusals = 0;
  int grants = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      platform::x11::ErrorTrap trap(refused);
      XGrabKey(refused, f9, ControlMask, DefaultRootWindow(refused), False, GrabModeAsync, GrabModeAsync);
      if (trap.sync() == BadAccess) ++refusals;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    platform::x11::ErrorTrap trap(granted);
    XGrabKey(granted, f10, ControlMask, DefaultRootWindow(granted), False, GrabModeAsync, GrabModeAsync);
    XUngrabKey(granted, f10, ControlMask, DefaultRootWindow(granted));
    if (trap.sync() == Success) ++grants;
  }
  other.join();
  EXPECT_EQ(refusals, kRounds);
  EXPECT_EQ(grants, kRounds);

  // Outside any trap, a refusal on a connection of ours is dropped, not the end of the process.
  platform::x11::adopt_connection(refused);
  XGrabKey(refused, f9, ControlMask, DefaultRootWindow(refused), False, GrabModeAsync, GrabModeAsync);
  XSync(refused, False);
  platform::x11::release_connection(refused);
  for (Display* d : {holder, refused, granted}) XCloseDisplay(d);
}

}  // namespace platform
