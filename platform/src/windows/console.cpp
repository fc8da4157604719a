// Standard streams on Windows: a console takes UTF-16 characters (WriteConsoleW), whatever its
// code page; a pipe or a file takes the UTF-8 bytes.
#include "platform/console.hpp"

#include <io.h>

#include "system.hpp"

namespace platform {
namespace {

HANDLE stream_handle(std::FILE* stream) {
  const int number = ::_fileno(stream);
  if (number < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(number));
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

}  // namespace

NativeHandle standard_input() { return windows::from_handle(::GetStdHandle(STD_INPUT_HANDLE)); }

bool is_terminal(std::FILE* stream) { return is_console(stream_handle(stream)); }

bool write_text(std::FILE* stream, std::string_view utf8) {
  const HANDLE handle = stream_handle(stream);
  if (!is_console(handle)) {
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    return std::fflush(stream) == 0 && written;
  }
  // What the stream still buffers goes first, so that the order holds.
  std::fflush(stream);
  // Bytes a program writes to the console elsewhere (a library's printf) are read as UTF-8 too.
  static const bool utf8_code_page = ::SetConsoleOutputCP(CP_UTF8) != 0;
  (void)utf8_code_page;
  std::wstring wide = windows::to_wide(utf8);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
    if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return false;
    rest.remove_prefix(written);
  }
  return true;
}

}  // namespace platform
