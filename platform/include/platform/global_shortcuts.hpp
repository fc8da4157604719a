// System-wide hot keys: the text form of a shortcut (modifiers and one W3C UI Events key code),
// its display text, and the registrations a holder makes. Registrations belong to their holder,
// which makes its own set (make_global_shortcuts). GlobalShortcutsModel in platform/testing is
// the test double, with which a test presses a combination or plays another program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  virtual ~GlobalShortcuts() = default;

  // Refused while this holder or another program holds the combination.
  virtual tl::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  virtual tl::expected<void, std::string> unregister(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
  // In registration order.
  virtual std::vector<Shortcut> registered() const = 0;
};

// A new holder of hot keys, with none registered, from the process's facilities.
std::shared_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace platform
