// Hot keys through RegisterHotKey on a message-only window of the holder's own thread. The
// system reports presses only: a press starts a short timer that watches the key until it is up
// and then reports the release, so each press is reported once until its key is released.
#include <windows.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "platform/ui_thread.hpp"
#include "system.hpp"
#include "platform/win32_desktop.hpp"
#include "window_thread.hpp"

namespace platform::windows {
namespace {

constexpr const char* kNotOnKeyboardText = "hot key not on this keyboard";
constexpr UINT kReleaseWatch = 15;  // milliseconds between looks at a held key

class Win32Shortcuts final : public GlobalShortcuts, public std::enable_shared_from_this<Win32Shortcuts> {
 public:
  tl::expected<void, std::string> start() {
    // The handlers take the window from the message rather than from thread_, which is set only
    // after the thread has started. False leaves a message other than these two unhandled here.
    auto thread = WindowThread::start([this](HWND window, UINT message, WPARAM wparam, LPARAM, LRESULT& result) {
      if (message == WM_HOTKEY) {
        pressed(window, static_cast<int>(wparam));
      } else if (message == WM_TIMER) {
        watch_release(window, static_cast<int>(wparam));
      } else {
        return false;
      }
      result = 0;
      return true;
    });
    if (!thread) return tl::unexpected(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  ~Win32Shortcuts() override {
    // Null when start failed or was never called; then there is nothing to undo.
    if (!thread_) return;
    // A hot key can be removed only by the thread that registered it, so this runs there, and
    // before the reset that ends the thread and its window.
    thread_->call([this] {
      for (const auto& r : registrations_) UnregisterHotKey(thread_->window(), r.id);
    });
    thread_.reset();
  }

  tl::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    const UINT key = virtual_key_of(shortcut.key);
    if (key == 0) return base::fail(kNotOnKeyboardText);
    // MOD_NOREPEAT keeps the keyboard's auto-repeat from sending more WM_HOTKEY while the key is
    // down. Control with Shift gives 0x4000 | 0x2 | 0x4 = 0x4006.
    UINT modifiers = MOD_NOREPEAT;
    if (shortcut.modifiers & modifier::kShift) modifiers |= MOD_SHIFT;
    if (shortcut.modifiers & modifier::kControl) modifiers |= MOD_CONTROL;
    if (shortcut.modifiers & modifier::kAlt) modifiers |= MOD_ALT;
    if (shortcut.modifiers & modifier::kSuper) modifiers |= MOD_WIN;
    tl::expected<void, std::string> outcome;
    // Read before the call below, since inside it the current thread is the window's and no longer
    // the caller's. This is where the handler will later run.
    UiThread* const ui = UiThread::current();
    thread_->call([&] {
      std::lock_guard lock(mutex_);
      if (find(shortcut) != registrations_.end()) {
        outcome = base::fail(kShortcutTakenText);
        return;
      }
      const int id = next_id_++;
      // The list check above compares shortcuts, the system compares keys: Enter and NumpadEnter
      // differ there but both map to VK_RETURN, so the second one with the same modifiers is
      // refused here and gets the same "taken" text.
      if (!RegisterHotKey(thread_->window(), id, modifiers, key)) {
        const DWORD error = GetLastError();
        outcome = error == ERROR_HOTKEY_ALREADY_REGISTERED ? base::fail(kShortcutTakenText) : os_error(error);
        return;
      }
      registrations_.push_back(
          {shortcut, id, key, std::make_shared<ShortcutHandler>(std::move(handler)), ui, false});
    });
    return outcome;
  }

  tl::expected<void, std::string> unregister(const Shortcut& shortcut) override {
    tl::expected<void, std::string> outcome;
    thread_->call([&] {
      std::lock_guard lock(mutex_);
      const auto it = find(shortcut);
      if (it == registrations_.end()) {
        outcome = base::fail(kShortcutNotRegisteredText);
        return;
      }
      // If the system refuses, the registration stays in the list, so the list still matches what
      // is registered.
      if (!UnregisterHotKey(thread_->window(), it->id)) {
        outcome = last_error();
        return;
      }
      // A shortcut removed while its key is down gets no release report. Erasing drops the
      // handler's owner, which also silences reports still queued for the UI thread.
      if (it->held) KillTimer(thread_->window(), static_cast<UINT_PTR>(it->id));
      registrations_.erase(it);
    });
    return outcome;
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    return std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.shortcut == shortcut; });
  }

  std::vector<Shortcut> registered() const override {
    std::lock_guard lock(mutex_);
    std::vector<Shortcut> out;
    for (const auto& r : registrations_) out.push_back(r.shortcut);
    return out;
  }

 private:
  struct Registration {
    Shortcut shortcut;
    int id;
    UINT key;
    std::shared_ptr<ShortcutHandler> handler;
    // Not owned; null when the registering thread was not a UI thread, and the handler then runs
    // on the window's thread.
    UiThread* ui;
    // True from the reported press until the timer sees the key up.
    bool held;
  };

  std::vector<Registration>::iterator find(const Shortcut& shortcut) {
    return std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.shortcut == shortcut; });
  }
  std::vector<Registration>::iterator find(int id) {
    return std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& r) { return r.id == id; });
  }

  // On the window's thread.
  void pressed(HWND window, int id) {
    Registration copy;
    {
      std::lock_guard lock(mutex_);
      const auto it = find(id);
      // A press that comes before the timer has seen the key up is dropped, so presses and
      // releases strictly alternate for a handler.
      if (it == registrations_.end() || it->held) return;
      it->held = true;
      // Copied so that the lock is gone before deliver, which may run the handler right here; a
      // handler asking is_registered would otherwise block on the mutex its own thread holds.
      copy = *it;
    }
    // The timer shares the hot key's id, so several held shortcuts each have their own timer and
    // WM_TIMER leads back to the right registration.
    SetTimer(window, static_cast<UINT_PTR>(id), kReleaseWatch, nullptr);
    deliver(copy, KeyState::pressed);
  }

  void watch_release(HWND window, int id) {
    Registration copy;
    {
      std::lock_guard lock(mutex_);
      const auto it = find(id);
      // KillTimer does not take back a WM_TIMER already in the queue, so one can arrive after
      // unregister erased the entry.
      if (it == registrations_.end()) {
        KillTimer(window, static_cast<UINT_PTR>(id));
        return;
      }
      // The high bit means the key is down now; the timer keeps running and looks again. Only the
      // main key counts: letting go of Control first does not end the press.
      if ((GetAsyncKeyState(static_cast<int>(it->key)) & 0x8000) != 0) return;
      it->held = false;
      copy = *it;
    }
    KillTimer(window, static_cast<UINT_PTR>(id));
    deliver(copy, KeyState::released);
  }

  static void deliver(const Registration& r, KeyState state) {
    // A handler unregistered before its turn on the UI thread comes is not called.
    auto run = [handler = std::weak_ptr<ShortcutHandler>(r.handler), shortcut = r.shortcut, state] {
      // The locked pointer keeps the handler alive while it runs, even if it unregisters its own
      // shortcut.
      if (auto h = handler.lock(); h && *h) (*h)(shortcut, state);
    };
    // Without a UI thread, or when it does not accept the post, the handler runs at once on the
    // window's thread.
    if (r.ui == nullptr || !r.ui->post(run)) run();
  }

  std::unique_ptr<WindowThread> thread_;
  mutable std::mutex mutex_;
  // Changed only on the window's thread and under mutex_; other threads read it under the same
  // lock.
  std::vector<Registration> registrations_;
  // Counts up even after a failed registration and is not reused, so a late message for a removed
  // shortcut cannot reach a newer one.
  int next_id_ = 1;
};

}  // namespace

unsigned virtual_key_of(std::string_view code) {
  // The virtual keys of letters and digits equal their ASCII codes: "KeyA" gives 0x41, "Digit5"
  // gives 0x35. The exact length is checked first, so the index stays in range.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return static_cast<unsigned>(code[3]);
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return static_cast<unsigned>(code[5]);
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') {
    return VK_NUMPAD0 + static_cast<unsigned>(code[6] - '0');
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (const char c : code.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    // "F12" gives n = 12 and VK_F1 + 11, which is VK_F12; "F0" and "F25" give 0, meaning no such
    // key.
    return n >= 1 && n <= 24 ? VK_F1 + static_cast<unsigned>(n - 1) : 0;
  }
  // The VK_OEM_ codes match these names on a US layout; another layout may put them on other keys.
  static constexpr std::array<std::pair<std::string_view, unsigned>, 44> kKeys{{
      {"Backquote", VK_OEM_3},     {"Backslash", VK_OEM_5},   {"BracketLeft", VK_OEM_4},
      {"BracketRight", VK_OEM_6},  {"Comma", VK_OEM_COMMA},   {"Equal", VK_OEM_PLUS},
      {"Minus", VK_OEM_MINUS},     {"Period", VK_OEM_PERIOD}, {"Quote", VK_OEM_7},
      {"Semicolon", VK_OEM_1},     {"Slash", VK_OEM_2},       {"Space", VK_SPACE},
      {"Enter", VK_RETURN},        {"Tab", VK_TAB},           {"Backspace", VK_BACK},
      {"Escape", VK_ESCAPE},       {"Delete", VK_DELETE},     {"Insert", VK_INSERT},
      {"Home", VK_HOME},           {"End", VK_END},           {"PageUp", VK_PRIOR},
      {"PageDown", VK_NEXT},       {"ArrowUp", VK_UP},        {"ArrowDown", VK_DOWN},
      {"ArrowLeft", VK_LEFT},      {"ArrowRight", VK_RIGHT},  {"Pause", VK_PAUSE},
      {"PrintScreen", VK_SNAPSHOT}, {"NumpadAdd", VK_ADD},    {"NumpadSubtract", VK_SUBTRACT},
      {"NumpadMultiply", VK_MULTIPLY}, {"NumpadDivide", VK_DIVIDE}, {"NumpadDecimal", VK_DECIMAL},
      {"ScrollLock", VK_SCROLL},   {"CapsLock", VK_CAPITAL},  {"NumLock", VK_NUMLOCK},
      {"NumpadEnter", VK_RETURN},  {"AudioVolumeUp", VK_VOLUME_UP}, {"AudioVolumeDown", VK_VOLUME_DOWN},
      {"AudioVolumeMute", VK_VOLUME_MUTE}, {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE}, {"MediaStop", VK_MEDIA_STOP},
      {"MediaTrackNext", VK_MEDIA_NEXT_TRACK}, {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
  }};
  for (const auto& [name, key] : kKeys) {
    if (name == code) return key;
  }
  return 0;
}

std::shared_ptr<GlobalShortcuts> make_win32_global_shortcuts() {
  auto holder = std::make_shared<Win32Shortcuts>();
  // On failure the error text is dropped and the caller gets null, which it must check.
  if (!holder->start()) return nullptr;
  return holder;
}

}  // namespace platform::windows
