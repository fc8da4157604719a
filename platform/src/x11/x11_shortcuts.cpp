// Hot keys on an X display. Xlib is not made thread-safe (no XInitThreads): every call on the
// connection happens under the keyboard's mutex, and the reading thread waits on the socket
// without it. A registration's round trip may pull key events into Xlib's queue, so it wakes the
// reader afterwards.
#include "platform/x11_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "platform/x11_errors.hpp"
#include "x11_lost.hpp"
#include "platform/ui_thread.hpp"

namespace platform {
namespace {

constexpr const char* kNotOnKeyboardText = "hot key not on this keyboard";

// The keysym of each key code name the shortcut parser accepts, by its X name.
KeySym keysym_of(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key")) return XStringToKeysym(std::string(1, static_cast<char>(code[3] - 'A' + 'a')).c_str());
  if (code.size() == 6 && code.starts_with("Digit")) return XStringToKeysym(std::string(code.substr(5)).c_str());
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return XStringToKeysym(("KP_" + std::string(code.substr(6))).c_str());
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') return XStringToKeysym(std::string(code).c_str());
  static constexpr std::array<std::pair<std::string_view, const char*>, 45> kNames{{
      {"Backquote", "grave"},
      {"Backslash", "backslash"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"Comma", "comma"},
      {"Equal", "equal"},
      {"Minus", "minus"},
      {"Period", "period"},
      {"Quote", "apostrophe"},
      {"Semicolon", "semicolon"},
      {"Slash", "slash"},
      {"Space", "space"},
      {"Enter", "Return"},
      {"Tab", "Tab"},
      {"Backspace", "BackSpace"},
      {"Escape", "Escape"},
      {"Delete", "Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Prior"},
      {"PageDown", "Next"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"PrintScreen", "Print"},
      {"ScrollLock", "Scroll_Lock"},
      {"Pause", "Pause"},
      {"CapsLock", "Caps_Lock"},
      {"NumLock", "Num_Lock"},
      {"NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "KP_Subtract"},
      {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"},
      {"NumpadDecimal", "KP_Decimal"},
      {"NumpadEnter", "KP_Enter"},
      {"NumpadEqual", "KP_Equal"},
      {"AudioVolumeUp", "XF86AudioRaiseVolume"},
      {"AudioVolumeDown", "XF86AudioLowerVolume"},
      {"AudioVolumeMute", "XF86AudioMute"},
      {"MediaPlayPause", "XF86AudioPlay"},
      {"MediaStop", "XF86AudioStop"},
      {"MediaTrackNext", "XF86AudioNext"},
      {"MediaTrackPrevious", "XF86AudioPrev"},
  }};
  for (const auto& [name, x_name] : kNames) {
    if (name == code) return XStringToKeysym(x_name);
  }
  return NoSymbol;
}

constexpr const char* kDisplayGoneText = "the X display went away";


constexpr unsigned kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

}  // namespace

class X11Keyboard {
 public:
  struct Registration {
    const void* holder;
    Shortcut shortcut;
    KeyCode code;
    unsigned modifiers;
    // Shared with the closures in the UI thread's queue, which skip it once it is unregistered.
    std::shared_ptr<ShortcutHandler> handler;
    UiThread* ui;
  };

  X11Keyboard(Display* display, int wake, std::function<void()> on_lost)
      : display_(display), root_(DefaultRootWindow(display)), wake_(wake), on_lost_(std::move(on_lost)) {
    x11::mark_lost_on_io_error(display_, &lost_);
    read_modifier_map();
    // Held keys then repeat as presses alone, without a release between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    XFlush(display_);
    reader_ = std::thread([this] { read_events(); });
  }

  ~X11Keyboard() {
    stop_.store(true);
    poke();
    reader_.join();
    // Xlib may wait forever on a connection it found broken: it is not touched again.
    if (!lost_.load()) XCloseDisplay(display_);
    x11::release_connection(display_);
    ::close(wake_);
  }

  X11Keyboard(const X11Keyboard&) = delete;
  X11Keyboard& operator=(const X11Keyboard&) = delete;

  tl::expected<void, std::string> grab(const void* holder, const Shortcut& shortcut, ShortcutHandler handler) {
    tl::expected<void, std::string> result;
    {
      std::lock_guard lock(mutex_);
      result = grab_locked(holder, shortcut, std::move(handler));
    }
    poke();
    return result;
  }

  tl::expected<void, std::string> ungrab(const void* holder, const Shortcut& shortcut) {
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        return r.holder == holder && r.shortcut == shortcut;
      });
      if (it == registrations_.end()) return base::fail(kShortcutNotRegisteredText);
      if (it->code != 0 && !lost_.load()) {
        ungrab_variants(it->code, it->modifiers);
        XSync(display_, False);
      }
      std::erase_if(held_, [&](const auto& entry) { return entry.second.handler == it->handler; });
      registrations_.erase(it);
    }
    poke();
    return {};
  }

  void ungrab_all(const void* holder) {
    std::vector<Shortcut> mine;
    {
      std::lock_guard lock(mutex_);
      for (const auto& r : registrations_) {
        if (r.holder == holder) mine.push_back(r.shortcut);
      }
    }
    for (const auto& shortcut : mine) (void)ungrab(holder, shortcut);
  }

  std::vector<Shortcut> registered(const void* holder) const {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> out;
    for (const auto& r : registrations_) {
      if (r.holder == holder) out.push_back(r.shortcut);
    }
    return out;
  }

 private:
  tl::expected<void, std::string> grab_locked(const void* holder, const Shortcut& shortcut, ShortcutHandler handler) {
    if (lost_.load()) return base::fail(kDisplayGoneText);
    const KeySym keysym = keysym_of(shortcut.key);
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (code == 0) return base::fail(kNotOnKeyboardText);
    const unsigned modifiers = modifier_mask(shortcut.modifiers);
    // Another holder of this process counts as another program: X would let us grab it twice.
    for (const auto& r : registrations_) {
      if ((r.code == code && r.modifiers == modifiers) || (r.holder == holder && r.shortcut == shortcut)) {
        return base::fail(kShortcutTakenText);
      }
    }
    if (!grab_variants(code, modifiers)) return base::fail(kShortcutTakenText);
    registrations_.push_back(
        {holder, shortcut, code, modifiers, std::make_shared<ShortcutHandler>(std::move(handler)), UiThread::current()});
    return {};
  }

  // A new layout can put a shortcut's key on another key code, and the modifiers on other bits:
  // each registration's grabs follow its key. One another program now holds, or a key the
  // layout lacks, stays registered without a grab until a later layout has it free again.
  void regrab_all() {
    // Programs that type (xdotool) announce whole-map changes that move nothing: a grab whose
    // key and modifiers stay is left alone, so no press falls between an ungrab and a grab.
    std::vector<std::vector<unsigned>> old_variants;
    for (const auto& r : registrations_) old_variants.push_back(lock_variants(r.modifiers));
    const std::array<unsigned, 4> before{alt_mask_, super_mask_, num_lock_mask_, scroll_lock_mask_};
    alt_mask_ = super_mask_ = num_lock_mask_ = scroll_lock_mask_ = 0;
    read_modifier_map();
    const bool locks_same = before == std::array<unsigned, 4>{alt_mask_, super_mask_, num_lock_mask_, scroll_lock_mask_};
    std::vector<std::size_t> moved;
    std::vector<KeyCode> codes;
    for (std::size_t i = 0; i < registrations_.size(); ++i) {
      auto& r = registrations_[i];
      const KeySym keysym = keysym_of(r.shortcut.key);
      const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
      const unsigned modifiers = modifier_mask(r.shortcut.modifiers);
      if (locks_same && code == r.code && modifiers == r.modifiers) continue;
      if (r.code != 0) {
        for (const unsigned locks : old_variants[i]) XUngrabKey(display_, r.code, r.modifiers | locks, root_);
      }
      r.code = 0;
      r.modifiers = modifiers;
      moved.push_back(i);
      codes.push_back(code);
    }
    if (moved.empty()) return;
    XSync(display_, False);
    for (std::size_t m = 0; m < moved.size(); ++m) {
      auto& r = registrations_[moved[m]];
      const KeyCode code = codes[m];
      const bool taken = std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& other) {
        return other.code == code && other.modifiers == r.modifiers;
      });
      if (code != 0 && !taken && grab_variants(code, r.modifiers)) r.code = code;
    }
  }

  // Under the mutex: grabs every lock variant, or none when another client holds one of them.
  bool grab_variants(KeyCode code, unsigned modifiers) {
    x11::ErrorTrap trap(display_);
    for (const unsigned locks : lock_variants(modifiers)) {
      XGrabKey(display_, code, modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
    }
    const bool refused = trap.sync() != Success;
    // Ungrabbing touches only our own grabs, so every variant can go, granted or not.
    if (refused) {
      ungrab_variants(code, modifiers);
      XSync(display_, False);
    }
    return !refused;
  }

  void ungrab_variants(KeyCode code, unsigned modifiers) {
    for (const unsigned locks : lock_variants(modifiers)) XUngrabKey(display_, code, modifiers | locks, root_);
  }

  unsigned modifier_mask(std::uint8_t modifiers) const {
    unsigned mask = 0;
    if ((modifiers & modifier::kShift) != 0) mask |= ShiftMask;
    if ((modifiers & modifier::kControl) != 0) mask |= ControlMask;
    if ((modifiers & modifier::kAlt) != 0) mask |= alt_mask_;
    if ((modifiers & modifier::kSuper) != 0) mask |= super_mask_;
    return mask;
  }

  // Every combination of the lock modifiers the server maps, outside the shortcut's own.
  std::vector<unsigned> lock_variants(unsigned modifiers) const {
    std::vector<unsigned> locks;
    for (const unsigned lock : {static_cast<unsigned>(LockMask), num_lock_mask_, scroll_lock_mask_}) {
      if (lock != 0 && (lock & modifiers) == 0 && std::find(locks.begin(), locks.end(), lock) == locks.end()) {
        locks.push_back(lock);
      }
    }
    std::vector<unsigned> variants;
    for (unsigned subset = 0; subset < (1U << locks.size()); ++subset) {
      unsigned mask = 0;
      for (std::size_t i = 0; i < locks.size(); ++i) {
        if ((subset & (1U << i)) != 0) mask |= locks[i];
      }
      variants.push_back(mask);
    }
    return variants;
  }

  unsigned lock_bits() const { return LockMask | num_lock_mask_ | scroll_lock_mask_; }

  // Which of Mod1…Mod5 carry Alt, Super, Num Lock and Scroll Lock on this server.
  void read_modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return;
    for (int modifier = 3; modifier < 8; ++modifier) {
      const unsigned bit = 1U << modifier;
      for (int i = 0; i < map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        if ((sym == XK_Alt_L || sym == XK_Alt_R) && alt_mask_ == 0) alt_mask_ = bit;
        if ((sym == XK_Super_L || sym == XK_Super_R) && super_mask_ == 0) super_mask_ = bit;
        if (sym == XK_Num_Lock) num_lock_mask_ = bit;
        if (sym == XK_Scroll_Lock) scroll_lock_mask_ = bit;
      }
    }
    XFreeModifiermap(map);
    // The usual places where the server names none.
    if (alt_mask_ == 0) alt_mask_ = Mod1Mask;
    if (super_mask_ == 0) super_mask_ = Mod4Mask;
  }

  struct Delivery {
    std::shared_ptr<ShortcutHandler> handler;
    Shortcut shortcut;
    KeyState state;
  };

  // Presses and releases of the grabbed keys, each press once until its key is released.
  void take_event(const XEvent& event, std::vector<Delivery>& direct) {
    if (event.type == MappingNotify) {
      XMappingEvent mapping = event.xmapping;
      XRefreshKeyboardMapping(&mapping);
      if (mapping.request == MappingKeyboard || mapping.request == MappingModifier) regrab_all();
      return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const auto code = static_cast<KeyCode>(event.xkey.keycode);
    if (event.type == KeyPress) {
      if (held_.contains(code)) return;
      const unsigned modifiers = event.xkey.state & kModifierBits & ~lock_bits();
      const auto it = std::find_if(registrations_.begin(), registrations_.end(),
                                   [&](const Registration& r) { return r.code == code && r.modifiers == modifiers; });
      if (it == registrations_.end()) return;
      held_.emplace(code, Held{it->handler, it->shortcut, it->ui});
      deliver({it->handler, it->shortcut, KeyState::pressed}, it->ui, direct);
      return;
    }
    // Where the server cannot tell repeats apart, a repeat is a release and a press at one time.
    if (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent next;
      XPeekEvent(display_, &next);
      if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) return;
    }
    const auto it = held_.find(code);
    if (it == held_.end()) return;
    Held held = std::move(it->second);
    held_.erase(it);
    deliver({held.handler, held.shortcut, KeyState::released}, held.ui, direct);
  }

  // Posted under the mutex: a registration then still stands, so its loop, which outlives its
  // registrations, is still there.
  static void deliver(Delivery delivery, UiThread* ui, std::vector<Delivery>& direct) {
    if (ui == nullptr) {
      direct.push_back(std::move(delivery));
      return;
    }
    (void)ui->post([handler = std::weak_ptr<ShortcutHandler>(delivery.handler), shortcut = std::move(delivery.shortcut),
                    state = delivery.state] {
      if (const auto live = handler.lock(); live && *live) (*live)(shortcut, state);
    });
  }

  void read_events() {
    const int x_socket = ConnectionNumber(display_);
    while (!stop_.load()) {
      std::vector<Delivery> direct;
      {
        std::lock_guard lock(mutex_);
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          take_event(event, direct);
        }
      }
      for (const auto& d : direct) {
        if (*d.handler) (*d.handler)(d.shortcut, d.state);
      }
      if (lost_.load()) break;
      if (!x11::wait_for_x(x_socket, wake_)) {
        lost_.store(true);
        break;
      }
    }
    if (lost_.load() && !stop_.load() && on_lost_) on_lost_();
  }

  void poke() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  struct Held {
    std::shared_ptr<ShortcutHandler> handler;
    Shortcut shortcut;
    UiThread* ui;
  };

  Display* display_;
  Window root_;
  int wake_;
  std::function<void()> on_lost_;
  std::atomic<bool> lost_{false};
  unsigned alt_mask_ = 0;
  unsigned super_mask_ = 0;
  unsigned num_lock_mask_ = 0;
  unsigned scroll_lock_mask_ = 0;

  mutable std::mutex mutex_;  // the connection and the tables below
  std::vector<Registration> registrations_;
  std::map<KeyCode, Held> held_;

  std::atomic<bool> stop_{false};
  std::thread reader_;
};

namespace {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit X11GlobalShortcuts(std::shared_ptr<X11Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}
  ~X11GlobalShortcuts() override { keyboard_->ungrab_all(this); }
  X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
  X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

  tl::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    return keyboard_->grab(this, shortcut, std::move(handler));
  }
  tl::expected<void, std::string> unregister(const Shortcut& shortcut) override {
    return keyboard_->ungrab(this, shortcut);
  }
  bool is_registered(const Shortcut& shortcut) const override {
    const auto mine = keyboard_->registered(this);
    return std::find(mine.begin(), mine.end(), shortcut) != mine.end();
  }
  std::vector<Shortcut> registered() const override { return keyboard_->registered(this); }

 private:
  std::shared_ptr<X11Keyboard> keyboard_;
};

}  // namespace

tl::expected<std::shared_ptr<X11Keyboard>, std::string> open_x11_keyboard(const std::string& display_name,
                                                                          std::function<void()> on_lost) {
  auto opened = x11::open_display(display_name);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  Display* display = *opened;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    XCloseDisplay(display);
    return base::fail("cannot make the hot keys' wake-up descriptor");
  }
  return std::make_shared<X11Keyboard>(display, wake, std::move(on_lost));
}

std::shared_ptr<GlobalShortcuts> make_x11_global_shortcuts(std::shared_ptr<X11Keyboard> keyboard) {
  return std::make_shared<X11GlobalShortcuts>(std::move(keyboard));
}

}  // namespace platform
