// OS error descriptions on Windows: GetLastError codes, texts from FormatMessage in UTF-8.
#include <windows.h>

#include "../os_error_system.hpp"

namespace base::detail {

std::string os_error_description(int error_number) {
  wchar_t* wide = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  std::string text;
  if (length > 0) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      text.resize(static_cast<std::size_t>(size));
      ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
  }
  if (wide != nullptr) ::LocalFree(wide);
  // System messages end in a line break, which has no place inside a sentence of ours.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Unknown error " + std::to_string(error_number);
  return text;
}

int last_os_error_number() { return static_cast<int>(::GetLastError()); }

}  // namespace base::detail
