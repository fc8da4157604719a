// Keyboard input of the session, as a model: which keys are down, each GUI thread's focus and
// caret, each process's integrity level, and synthetic key presses. Every insertion is
// recorded with the foreground window it went to, so that a test can check what was typed
// where; a test can also make the system insert fewer inputs than asked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// One inserted input and the window that was in the foreground for it.
struct SentKey {
  KeyInput input;
  DesktopWindowId foreground = 0;
  friend bool operator==(const SentKey&, const SentKey&) = default;
};

// What GetGUIThreadInfo tells of a thread.
struct GuiThreadInfo {
  DesktopWindowId focus = 0;  // 0: none
  DesktopWindowId caret_window = 0;
  PixelRect caret;
};

class InputModel {
 public:
  explicit InputModel(DesktopModel& desktop = system_desktop()) : desktop_(desktop) {}
  InputModel(const InputModel&) = delete;
  InputModel& operator=(const InputModel&) = delete;

  bool key_down(std::uint16_t key) const;
  // Inserts the inputs in order into the foreground window; the number inserted.
  std::size_t send_input(const std::vector<KeyInput>& inputs);
  // Focus and caret of a thread; none when the thread is unknown or the call fails.
  std::optional<GuiThreadInfo> thread_info(std::uint32_t thread) const;
  // The focus of the window's thread moves to it (SetFocus).
  bool set_focus(DesktopWindowId window);
  bool attach_thread_input(std::uint32_t from, std::uint32_t to, bool attach);
  tl::expected<std::uint32_t, std::string> integrity_level(std::uint32_t process) const;

  // ---- what the user and other programs do, for tests ----
  void set_key(std::uint16_t key, bool down);
  void set_thread_info(std::uint32_t thread, GuiThreadInfo info);
  void forget_thread(std::uint32_t thread);
  // A process not set runs at medium integrity (the only level a desktop without levels has).
  void set_integrity_level(std::uint32_t process, std::optional<std::uint32_t> level);
  // The next send_input inserts at most `count` inputs.
  void limit_next_send(std::size_t count);
  std::vector<SentKey> sent() const;
  std::size_t attachments() const;

 private:
  DesktopModel& desktop_;
  mutable std::mutex mutex_;
  std::set<std::uint16_t> down_;
  std::map<std::uint32_t, GuiThreadInfo> threads_;
  std::map<std::uint32_t, std::optional<std::uint32_t>> integrity_;
  std::optional<std::size_t> limit_;
  std::vector<SentKey> sent_;
  std::size_t attached_ = 0;
};

// The session's input.
InputModel& system_input();

}  // namespace platform
