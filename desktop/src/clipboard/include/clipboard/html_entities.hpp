// Named character references of HTML: the longest name that starts a text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillet::clipboard_history {

inline constexpr std::size_t kLongestEntityName = 32;

struct NamedReference {
  std::size_t length;     // bytes of the name matched, ";" included when it has one
  std::string_view text;  // UTF-8 of the characters it stands for
};

// The longest reference name (without the "&") that `input` starts with.
std::optional<NamedReference> match_named_reference(std::string_view input);

}  // namespace quillet::clipboard_history
