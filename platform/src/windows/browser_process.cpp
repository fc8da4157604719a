// The App Paths register and the Chromium profile's lock file on Windows.
#include "platform/browser_process.hpp"

#include <string>

#include "paths.hpp"
#include "system.hpp"

namespace platform {

namespace {

// REG_SZ, or REG_EXPAND_SZ expanded (asking for the expandable type itself is refused unless it
// is left unexpanded).
std::optional<std::wstring> default_value(HKEY root, const std::wstring& key) {
  DWORD size = 0;
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                     &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // Installers write the path quoted as often as not.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::filesystem::path> registered_program(std::string_view executable) {
  if (executable.empty() || executable.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
  const std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + windows::to_wide(executable);
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const auto value = default_value(root, key);
    if (!value) continue;
    const DWORD attributes = ::GetFileAttributesW(value->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    return windows::shown_path(*value);
  }
  return std::nullopt;
}

bool browser_profile_in_use(const std::filesystem::path& profile) {
  const auto lock = windows::system_path(profile / "lockfile");
  if (!lock) return false;
  HANDLE file = ::CreateFileW(lock->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace platform
