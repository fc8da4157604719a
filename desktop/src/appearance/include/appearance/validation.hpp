// The appearance rules: the default record, the one validation every change, save and read of
// the stored record passes, and the id forms of imported icons and icon library entries.
#pragma once

#include <array>
#include <string_view>

#include "records/appearance.hpp"

namespace quillet::appearance {

// Still icons the interface draws, in its order.
inline constexpr auto kBuiltinIconNames = std::to_array<std::string_view>({
    "note", "moon", "book", "leaf", "heart", "cat", "paw", "star", "cloud", "flower", "bookmark", "briefcase",
    "code", "laptop", "bulb", "pen", "palette", "camera", "headphones", "coffee", "utensils", "home", "gift",
    "plant", "mountain", "globe", "bike", "dog", "rabbit", "flame", "bolt", "gamepad", "ghost", "rocket",
    "shield", "flag",
});

// Animated icons the interface draws, in its order.
inline constexpr auto kAnimatedIconNames = std::to_array<std::string_view>({
    "studio-cat", "studio-sleep", "studio-tabby", "studio-music", "studio-book", "studio-flame", "studio-chick",
    "studio-penguin", "studio-star", "studio-ghost", "studio-bag", "studio-paw", "studio-lavender",
    "studio-siamese", "ink-cat", "box-cat", "music-cat", "star-cat", "work-cat", "blob", "flame", "chick",
    "penguin", "cat", "parrot", "horse",
});

// The id of the entry the schema upgrade makes from an old emoji icon.
inline constexpr std::string_view kLegacyEmojiId = "legacy-emoji";
inline constexpr std::string_view kDefaultIconName = "note";

// Revisions stay exact in the pages' numbers: at most 2^53 − 2, so that one more still is.
inline constexpr std::uint64_t kMaxRevision = 9'007'199'254'740'990;

// "legacy-emoji", or an asset id's form (64 characters 0-9 or a-f).
bool is_library_entry_id(std::string_view text);
// At most 128 bytes and exactly one emoji of the emoji table.
bool is_emoji_value(std::string_view text);
// "#" and six hexadecimal digits of either case.
bool is_hex_color(std::string_view text);
// No code point in U+0000–U+001F or U+007F–U+009F (the text is valid UTF-8).
bool has_no_control_character(std::string_view text);

bool is_valid_appearance(const Appearance& appearance);
Appearance default_appearance();

}  // namespace quillet::appearance
