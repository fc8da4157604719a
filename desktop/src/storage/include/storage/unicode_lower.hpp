// Unicode lower-casing shared by SQL and C++: the full lower-case mappings of the root locale
// (one character may become several; capital sigma becomes final sigma at the end of a word).
// The page search lower-cases its keywords with the same function it registers for SQL, so
// both sides of a comparison always agree. Also the cut of Unicode white space at the ends.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "storage/sqlite.hpp"

namespace quillet::storage {

// Fails for text that is not valid UTF-8.
tl::expected<std::string, std::string> unicode_lower(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end; an invalid
// sequence ends the cut.
std::string_view trim_unicode_white_space(std::string_view text);

// Registers the deterministic one-argument SQL function "unicode_lower". Any argument other
// than valid UTF-8 text (NULL, numbers, blobs) makes the calling statement fail.
tl::expected<void, std::string> register_unicode_lower(sql::Connection& connection);

}  // namespace quillet::storage
