// Unicode lower-casing and white space from tables generated out of the build machine's ICU: the
// same results as ICU's root-locale full lower-casing and White_Space property, where ICU is not
// part of the build (Windows).
#pragma once

#include <string>
#include <string_view>

namespace quillet::unicode {

// The Unicode version of the tables ("15.0").
std::string_view unicode_version();

// Appends the lower-cased `text` (valid UTF-8) to `out`: each character's full lower-case
// mapping, capital sigma as final sigma where it ends a word.
void append_lower(std::string_view text, std::string& out);

bool is_white_space(char32_t c);

// `text` without White_Space characters at either end; an invalid sequence ends the cut.
std::string_view trim_white_space(std::string_view text);

}  // namespace quillet::unicode
