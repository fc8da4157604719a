// Text in Windows code pages, decoded through ICU the way MultiByteToWideChar does without
// flags: bytes that do not decode become U+FFFD instead of failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::clipboard_history {

// UTF-8 of `bytes` in code page `code_page` (0: the system ANSI code page); none when the code
// page is not known.
std::optional<std::string> decode_code_page(std::uint32_t code_page, std::string_view bytes);

// Whether the code page is known, and how many bytes its characters take at most (1 or 2).
std::optional<int> code_page_max_char_bytes(std::uint32_t code_page);

}  // namespace quillet::clipboard_history
