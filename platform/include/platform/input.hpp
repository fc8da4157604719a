// Keyboard input of the session: which keys are down, each GUI thread's focus and caret, each
// process's integrity level, and synthetic key presses into the foreground window. InputModel in
// platform/testing is the test double, and what the program runs on where this system has no
// backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/desktop.hpp"

namespace platform {

inline constexpr std::uint16_t kKeyControl = 0x11;
inline constexpr std::uint16_t kKeyV = 0x56;
inline constexpr std::uint16_t kKeyEscape = 0x1B;
inline constexpr std::uint32_t kMediumIntegrity = 0x2000;

struct KeyInput {
  std::uint16_t key = 0;
  bool up = false;
  friend bool operator==(const KeyInput&, const KeyInput&) = default;
};

// What GetGUIThreadInfo tells of a thread.
struct GuiThreadInfo {
  DesktopWindowId focus = 0;  // 0: none
  DesktopWindowId caret_window = 0;
  PixelRect caret;
};

class Input {
 public:
  virtual ~Input() = default;

  virtual bool key_down(std::uint16_t key) const = 0;
  // Inserts the inputs in order into the foreground window; the number inserted.
  virtual std::size_t send_input(const std::vector<KeyInput>& inputs) = 0;
  // Focus and caret of a thread; none when the thread is unknown or the call fails.
  virtual std::optional<GuiThreadInfo> thread_info(std::uint32_t thread) const = 0;
  // The focus of the window's thread moves to it (SetFocus).
  virtual bool set_focus(DesktopWindowId window) = 0;
  virtual bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach) = 0;
  virtual tl::expected<std::uint32_t, std::string> integrity_level(std::uint32_t process) const = 0;
};

// The session's input.
Input& system_input();

}  // namespace platform
