// UTF-8 text helpers: validity, cuts that never split a sequence, lossy repair of arbitrary
// bytes, and the UTF-16 view of a text (lengths and offsets counted in UTF-16 code units).
//
// Invalid input is read the way the lossy conversion reads it: every maximal ill-formed
// subpart (WHATWG / Unicode "maximal subpart" rule) counts as one character, the U+FFFD it
// would become. Cuts of invalid input therefore never split a valid sequence either.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

bool is_valid_utf8(std::string_view text);

// Number of code points.
std::size_t utf8_count(std::string_view text);

// The first `max_chars` code points of `text` (all of it when shorter).
std::string_view utf8_cut_chars(std::string_view text, std::size_t max_chars);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes);
// The cuts return views into their argument: refuse temporaries.
std::string_view utf8_cut_chars(const std::string&& text, std::size_t max_chars) = delete;
std::string_view utf8_cut_bytes(const std::string&& text, std::size_t max_bytes) = delete;

// Valid UTF-8 from arbitrary bytes: each maximal ill-formed subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Length of the text in UTF-16 code units.
std::size_t utf16_length(std::string_view text);
// Byte offset of the character that starts at UTF-16 offset `units`; `units` equal to the
// UTF-16 length gives the byte length. Empty when the offset lies beyond the end or between
// the two halves of a surrogate pair.
std::optional<std::size_t> utf16_to_byte_offset(std::string_view text, std::size_t units);

// UTF-8 of UTF-16 units; empty for a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
// Appends the UTF-8 bytes of one code point (a scalar value, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);
// UTF-16 of valid UTF-8 (an ill-formed sequence becomes U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace base
