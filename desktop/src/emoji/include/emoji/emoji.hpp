// The emoji table: every emoji sequence of the Unicode emoji list the build was generated from
// (fully-qualified, minimally-qualified and unqualified forms, skin-tone variants included;
// lone components are not emoji). Looked up only by exact match of a whole text.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quillet::emoji {

// The longest sequence of the table, in bytes.
inline constexpr std::size_t kLongestSequence = 35;

// True when the whole of `text` is one sequence of the table.
bool is_emoji(std::string_view text);

// The table, ascending by bytes.
std::span<const std::string_view> emoji_sequences();

}  // namespace quillet::emoji
