// The one question the schema upgrade asks before it carries an old emoji icon into the icon
// library: would the appearance check accept this value as an emoji icon? Until the program's
// emoji table exists this answers from ICU's RGI emoji set (see legacy_emoji.cpp).
#pragma once

#include <string_view>

namespace quillet::storage {

// True when `value` is at most 128 bytes of valid UTF-8 and the whole text is one emoji.
bool is_acceptable_emoji_icon(std::string_view value);

}  // namespace quillet::storage
