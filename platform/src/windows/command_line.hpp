// The command line CreateProcessW takes, built from an argument vector; private to the Windows
// sources and their tests.
#pragma once

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform::windows {

// The program in quotes (its name is read up to the next quote, without escapes), then each
// argument as CommandLineToArgvW reads it back: bare when it has no space, tab, newline or
// quote and is not empty; else quoted, with a quote as \" and the backslashes before a quote
// or the closing quote doubled. A program whose name holds a quote, or a NUL anywhere, is
// refused (the system's invalid-name error).
tl::expected<std::wstring, std::string> command_line(const std::wstring& program, const std::vector<std::string>& arguments);

// One argument, quoted as above.
std::wstring quote_argument(const std::wstring& argument);

}  // namespace platform::windows
