// Test support: clipboard text as the station holds it.
#pragma once

#include <string>
#include <string_view>

#include "clipboard/formats.hpp"

namespace quillet::clipboard_history::test_support {

// UTF-16LE with its terminating null, the bytes of a CF_UNICODETEXT payload.
inline std::string utf16z(std::string_view text) { return utf8_to_utf16le(text) + std::string(2, '\0'); }

}  // namespace quillet::clipboard_history::test_support
