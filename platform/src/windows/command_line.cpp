// Quoting by the rules of CommandLineToArgvW.
#include "command_line.hpp"

#include "system.hpp"

namespace platform::windows {

std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // An escaped quote takes one extra backslash after the doubled ones: two backslashes before
      // a quote become five, read back as two backslashes and a literal quote.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Trailing backslashes would otherwise escape the closing quote: an argument ending in one
  // backslash is written with two before that quote.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

tl::expected<std::wstring, std::string> command_line(const std::wstring& program, const std::vector<std::string>& arguments) {
  // The explicit length of 2 keeps the NUL in the searched set; built from the bare literal, the
  // set would stop at it.
  if (program.find_first_of(std::wstring(L"\"\0", 2)) != std::wstring::npos) return os_error(ERROR_INVALID_NAME);
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return os_error(ERROR_INVALID_NAME);
    line.push_back(L' ');
    line += quote_argument(to_wide(argument));
  }
  // The system's limit on a command line, its closing NUL included.
  if (line.size() >= 32767) return os_error(ERROR_FILENAME_EXCED_RANGE);
  return line;
}

}  // namespace platform::windows
