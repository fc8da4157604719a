// The shortcut text form and display texts.
#include "platform/global_shortcuts.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace platform {
namespace {

// Reads shortcut texts such as "ctrl+shift+a" into a modifier mask and one key name, and writes a
// shortcut back as text. Parsing splits at each plus sign, trims the piece and tries it as a
// modifier first and as a key second; the key has to be the last piece. Letter case is ignored on
// input, and the stored key takes the spelling of the key table. Every rejected text gives the
// same error.
constexpr const char* kInvalidShortcutText = "invalid shortcut";

bool same_letters(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is defined only for EOF and unsigned char values, so a byte above 127
           // has to be cast first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Narrows the view without copying, so the result still points into the caller's text. Only spaces
// and tabs go; a newline stays and makes the piece unknown.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint8_t> modifier_of(std::string_view token) {
  struct Name {
    std::string_view text;
    std::uint8_t bit;
  };
  // Several spellings share one bit, so "cmd" and "meta" give the same shortcut. A further name
  // needs a larger array size.
  static constexpr std::array<Name, 9> kNames{{{"shift", modifier::kShift},
                                                {"ctrl", modifier::kControl},
                                                {"control", modifier::kControl},
                                                {"alt", modifier::kAlt},
                                                {"option", modifier::kAlt},
                                                {"super", modifier::kSuper},
                                                {"meta", modifier::kSuper},
                                                {"cmd", modifier::kSuper},
                                                {"command", modifier::kSuper}}};
  for (const auto& name : kNames) {
    if (same_letters(token, name.text)) return name.bit;
  }
  return std::nullopt;
}

const std::vector<std::string>& key_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // The std::string is needed, since a literal plus a char would move a pointer instead of
    // joining text.
    for (char c = 'A'; c <= 'Z'; ++c) out.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) out.push_back(std::string("Digit") + c);
    for (char c = '0'; c <= '9'; ++c) out.push_back(std::string("Numpad") + c);
    for (int i = 1; i <= 24; ++i) out.push_back("F" + std::to_string(i));
    for (const char* name :
         {"Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period", "Quote",
          "Semicolon", "Slash", "Space", "Enter", "Tab", "Backspace", "Escape", "Delete", "Insert", "Home", "End",
          "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PrintScreen", "ScrollLock",
          "Pause", "CapsLock", "NumLock", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
          "NumpadDecimal", "NumpadEnter", "NumpadEqual", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
          "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious"}) {
      out.emplace_back(name);
    }
    return out;
  }();
  return names;
}

std::optional<std::string> key_of(std::string_view token) {
  for (const auto& name : key_names()) {
    // Returns the table's spelling and not the token's, so "keya" and "KEYA" both become "KeyA".
    if (same_letters(token, name)) return name;
  }
  // A bare letter or digit names its key.
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string("Key") + static_cast<char>(std::toupper(c));
    // A bare "7" is Digit7; the number pad's key has to be written as "Numpad7".
    if (std::isdigit(c)) return std::string("Digit") + static_cast<char>(c);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<Shortcut, std::string> parse_shortcut_text(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // Without a further plus sign the count is npos, which takes the rest of the text.
    const std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // An empty piece fails, as in "ctrl++a" or an empty text. So does anything after the key,
    // which rules out "a+b" and also "a+ctrl".
    if (token.empty() || have_key) return base::fail(kInvalidShortcutText);
    if (const auto bit = modifier_of(token)) {
      // A repeated modifier changes nothing: "ctrl+control+a" equals "ctrl+a".
      shortcut.modifiers |= *bit;
    } else if (auto key = key_of(token)) {
      shortcut.key = std::move(*key);
      have_key = true;
    } else {
      return base::fail(kInvalidShortcutText);
    }
    if (plus == std::string_view::npos) break;
    // After a final plus sign start equals the text's size, which substr still accepts; it gives
    // an empty piece, and the next round refuses it.
    start = plus + 1;
  }
  // Modifiers alone, such as "ctrl+shift", get through the loop without a key.
  if (!have_key) return base::fail(kInvalidShortcutText);
  return shortcut;
}

// The modifiers come out in a fixed order and under one name each, however they were typed:
// "cmd+ctrl+a" is shown as "control+super+KeyA". For a parsed shortcut the result can be parsed
// again and gives the same one.
std::string shortcut_display_text(const Shortcut& shortcut) {
  std::string out;
  if ((shortcut.modifiers & modifier::kShift) != 0) out += "shift+";
  if ((shortcut.modifiers & modifier::kControl) != 0) out += "control+";
  if ((shortcut.modifiers & modifier::kAlt) != 0) out += "alt+";
  if ((shortcut.modifiers & modifier::kSuper) != 0) out += "super+";
  return out + shortcut.key;
}

}  // namespace platform
