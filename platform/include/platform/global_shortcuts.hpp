// System-wide hot keys, as a model: the text form of a shortcut (modifiers and one W3C UI
// Events key code), its display text, and the registrations this process holds. A test
// presses a registered combination, makes another program hold one, or makes an
// unregistration fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

namespace modifier {
inline constexpr std::uint8_t kShift = 1U << 0;
inline constexpr std::uint8_t kControl = 1U << 1;
inline constexpr std::uint8_t kAlt = 1U << 2;
inline constexpr std::uint8_t kSuper = 1U << 3;
}  // namespace modifier

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string key;  // the code name as written here, e.g. "F9", "KeyA", "Backquote"

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
  friend auto operator<=>(const Shortcut&, const Shortcut&) = default;
};

// "Mod+Mod+Key": blanks around a token ignored, letters in any case; the key comes last.
tl::expected<Shortcut, std::string> parse_shortcut_text(std::string_view text);

// "shift+control+alt+super+" (those present) followed by the key; parses back to itself.
std::string shortcut_display_text(const Shortcut& shortcut);

enum class KeyState { pressed, released };

using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

inline constexpr const char* kShortcutTakenText = "hot key already registered";
inline constexpr const char* kShortcutNotRegisteredText = "hot key not registered";

class GlobalShortcuts {
 public:
  GlobalShortcuts() = default;
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Refused while this process or another program holds the combination.
  tl::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
  tl::expected<void, std::string> unregister(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;
  // In registration order.
  std::vector<Shortcut> registered() const;

  // Model: the user presses or releases a combination; its handler runs on the caller's
  // thread (the UI thread, where the system delivers hot keys). False when nothing holds it.
  bool press(const Shortcut& shortcut, KeyState state = KeyState::pressed) const;
  void hold_elsewhere(const Shortcut& shortcut);
  // The next unregistration of `shortcut` fails with `text`.
  void fail_unregister(const Shortcut& shortcut, std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Shortcut, ShortcutHandler>> registrations_;
  std::set<Shortcut> elsewhere_;
  std::map<Shortcut, std::string> unregister_failures_;
};

}  // namespace platform
