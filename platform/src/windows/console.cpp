// Standard streams on Windows: a console takes UTF-16 characters (WriteConsoleW), whatever its
// code page; a pipe or a file takes the UTF-8 bytes.
#include "platform/console.hpp"

#include <io.h>

#include <cstdlib>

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
  // What the stream still buffers goes first, so that the order holds.
  std::fflush(stream);
  const HANDLE handle = stream_handle(stream);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (!is_console(handle)) {
    // The bytes as they are: the C runtime's text mode would add a carriage return to each
    // line break.
    return write_all(windows::from_handle(handle), utf8).has_value();
  }
  // Bytes a library writes to the console elsewhere are read as UTF-8 too; the console gets its
  // own code page back when we end, since it outlives us (the shell that started us uses it).
  static const bool utf8_code_page = [] {
    static const UINT before = ::GetConsoleOutputCP();
    if (before == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return false;
    std::atexit([] { ::SetConsoleOutputCP(before); });
    return true;
  }();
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
