// Reading the text an `Input` designates: the --text value, a file or standard input, within
// a byte limit, strictly UTF-8, leading byte-order marks removed from files and streams.
#pragma once

#include <cstddef>
#include <string>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"
#include "types.hpp"

namespace cli {

inline constexpr std::size_t text_input_limit = 524'288;   // plain text
inline constexpr std::size_t json_input_limit = 2'097'152;  // a document or block as JSON

inline constexpr const char* input_too_large_text = "Input exceeds size limit";
inline constexpr const char* input_not_utf8_text = "Expected UTF-8 text";

tl::expected<std::string, std::string> read_input_text(Input input, std::size_t limit);

// The file and stream path of read_input_text on an open handle (not closed here). At most
// limit + 1 bytes are taken from it.
tl::expected<std::string, std::string> read_input_descriptor(platform::NativeHandle input, std::size_t limit);

}  // namespace cli
