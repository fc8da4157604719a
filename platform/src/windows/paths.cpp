// Path checks and the long form.
#include "paths.hpp"

#include <algorithm>
#include <array>
#include <cwctype>

#include "system.hpp"

namespace platform::windows {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring upper(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// CON, CONIN$, NUL.txt, COM1 ... name devices in every folder, with any extension, and whatever
// spaces the system drops before the extension.
bool names_device(std::wstring_view part) {
  std::wstring stem = upper(part.substr(0, part.find(L'.')));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  static constexpr std::array<std::wstring_view, 6> kNames = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), stem) != kNames.end()) return true;
  if (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT"))) {
    const wchar_t digit = stem[3];
    // The superscript digits count as well.
    return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

bool part_refused(std::wstring_view part) {
  if (part.empty() || part == L"." || part == L"..") return false;
  if (part.back() == L'.' || part.back() == L' ') return true;
  if (part.find(L':') != std::wstring_view::npos) return true;
  return names_device(part);
}

// The length past which a path needs the long form (MAX_PATH, less room for a file name a
// folder call adds).
constexpr std::size_t kShortLimit = 247;
// The system's limits: a name (a part of a path) on NTFS, FAT and ReFS, and a whole path in the
// long form, its terminating NUL included.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestPath = 32767;

}  // namespace

tl::expected<std::wstring, std::string> system_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.empty()) return os_error(ERROR_PATH_NOT_FOUND);
  if (text.find(L'\0') != std::wstring::npos) return os_error(ERROR_INVALID_NAME);
  if (text.starts_with(L"\\\\?\\")) return text;
  if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) && (text[2] == L'.' || text[2] == L'?') &&
      is_separator(text[3]))
    return os_error(ERROR_INVALID_NAME);
  // The drive ("C:") is the one place a colon belongs.
  std::size_t start = 0;
  if (text.size() >= 2 && text[1] == L':' && std::iswalpha(text[0])) start = 2;
  for (std::size_t i = start; i <= text.size();) {
    std::size_t end = i;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (part_refused(std::wstring_view(text).substr(i, end - i))) return os_error(ERROR_INVALID_NAME);
    if (end - i > kLongestName) return os_error(ERROR_FILENAME_EXCED_RANGE);
    i = end + 1;
  }
  const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return last_error();
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return last_error();
  full.resize(length);
  // Refused before any call, so that no folder of a chain too long for the system is made.
  if (full.size() + 8 >= kLongestPath) return os_error(ERROR_FILENAME_EXCED_RANGE);
  if (full.size() <= kShortLimit) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring without_long_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':') return path.substr(4);
  return path;
}

}  // namespace platform::windows
