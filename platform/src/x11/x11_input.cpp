// Keyboard input through Xlib and XTest. Calls come from the UI thread and the clipboard's
// reader, so every call on the connection happens under the mutex; no events are read on it.
#include "platform/x11_input.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/try.hpp"
#include "x11_lost.hpp"

namespace platform {
namespace {

// The keysyms that stand for one of the system's key codes, the usual one first.
std::vector<KeySym> keysyms_of(std::uint16_t key) {
  if (key >= 0x30 && key <= 0x39) return {static_cast<KeySym>(XK_0 + (key - 0x30))};
  if (key >= 0x41 && key <= 0x5A) return {static_cast<KeySym>(XK_a + (key - 0x41))};
  if (key >= 0x60 && key <= 0x69) return {static_cast<KeySym>(XK_KP_0 + (key - 0x60))};
  switch (key) {
    case 0x0D:
      return {XK_Return, XK_KP_Enter};
    case 0x10:
      return {XK_Shift_L, XK_Shift_R};
    case 0x11:
      return {XK_Control_L, XK_Control_R};
    case 0x12:
      return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
    case 0x1B:
      return {XK_Escape};
    case 0x5B:
      return {XK_Super_L};
    case 0x5C:
      return {XK_Super_R};
    default:
      return {};
  }
}


class X11Input final : public Input {
 public:
  explicit X11Input(Display* display) : display_(display) {
    x11::mark_lost_on_io_error(display_, &lost_);
    wm_state_ = XInternAtom(display_, "WM_STATE", False);
  }
  // Xlib may wait forever on a connection it found broken: it is not touched again.
  ~X11Input() override {
    if (!lost_.load()) XCloseDisplay(display_);
    x11::release_connection(display_);
  }
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  bool key_down(std::uint16_t key) const override {
    std::lock_guard lock(mutex_);
    if (lost_.load()) return false;
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    if (lost_.load()) return false;
    for (const KeySym sym : keysyms_of(key)) {
      for (const KeyCode code : codes_of(sym)) {
        if ((keys[code / 8] & (1 << (code % 8))) != 0) return true;
      }
    }
    return false;
  }

  std::size_t send_input(const std::vector<KeyInput>& inputs) override {
    std::lock_guard lock(mutex_);
    std::size_t sent = 0;
    for (const auto& input : inputs) {
      if (lost_.load()) break;
      const auto syms = keysyms_of(input.key);
      const KeyCode code = syms.empty() ? 0 : XKeysymToKeycode(display_, syms.front());
      if (code == 0) break;
      if (XTestFakeKeyEvent(display_, code, input.up ? False : True, CurrentTime) == 0) break;
      ++sent;
    }
    if (!lost_.load()) XSync(display_, False);
    return lost_.load() ? 0 : sent;
  }

  // X has one input focus, not one per thread: any thread is told the top-level window that has it.
  std::optional<GuiThreadInfo> thread_info(std::uint32_t thread) const override {
    if (thread == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (lost_.load()) return std::nullopt;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (lost_.load()) return std::nullopt;
    GuiThreadInfo info;
    if (focus != None && focus != PointerRoot) info.focus = top_level(focus);
    return info;
  }

  bool set_focus(DesktopWindowId window) override {
    std::lock_guard lock(mutex_);
    if (lost_.load() || window == 0) return false;
    XSetInputFocus(display_, static_cast<Window>(window), RevertToParent, CurrentTime);
    XSync(display_, False);
    return !lost_.load();
  }

  // Nothing to attach: one focus for every client.
  bool attach_thread_input(std::uint32_t, std::uint32_t, bool) override { return false; }

  // X lets any client type into any window.
  tl::expected<std::uint32_t, std::string> integrity_level(std::uint32_t) const override { return kMediumIntegrity; }

 private:
  // Under the mutex. Every key code that carries `sym` in the current map, at any level.
  std::vector<KeyCode> codes_of(KeySym sym) const {
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display_, &first, &last);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &per_code);
    std::vector<KeyCode> codes;
    if (map == nullptr) return codes;
    for (int code = first; code <= last; ++code) {
      for (int level = 0; level < per_code; ++level) {
        if (map[(code - first) * per_code + level] == sym) {
          codes.push_back(static_cast<KeyCode>(code));
          break;
        }
      }
    }
    XFree(map);
    return codes;
  }

  // Under the mutex. The client window holding `window` (the one with WM_STATE, as a window
  // manager sets it), else the ancestor just below the root.
  DesktopWindowId top_level(Window window) const {
    const Window root = DefaultRootWindow(display_);
    Window below_root = window;
    for (Window current = window; current != None && current != root;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, current, wm_state_, 0, 0, False, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success) {
        if (data != nullptr) XFree(data);
        if (type != None) return current;
      }
      Window parent_root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int child_count = 0;
      if (XQueryTree(display_, current, &parent_root, &parent, &children, &child_count) == 0) break;
      if (children != nullptr) XFree(children);
      below_root = current;
      current = parent;
    }
    return below_root;
  }

  Display* display_;
  Atom wm_state_ = None;
  std::atomic<bool> lost_{false};
  mutable std::mutex mutex_;
};

}  // namespace

tl::expected<std::unique_ptr<Input>, std::string> open_x11_input(const std::string& display_name) {
  auto opened = x11::open_display(display_name);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  Display* display = *opened;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return base::fail("the X server has no XTest");
  }
  return std::unique_ptr<Input>(std::make_unique<X11Input>(display));
}

}  // namespace platform
