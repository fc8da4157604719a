// The system half of Unicode lower-casing and white space: ICU where the build has it, the
// tables generated from the build machine's ICU elsewhere (unicode/case_table.hpp).
#pragma once

#include <string>
#include <string_view>

namespace quillet::storage {

// The White_Space property.
bool is_unicode_white_space(char32_t c);

namespace detail {
// Appends the root locale's full lower-casing of `text` (valid UTF-8, below 2 GiB) to `out`.
bool append_unicode_lower(std::string_view text, std::string& out);
}  // namespace detail

}  // namespace quillet::storage
