// Environment access on Windows, and the local application data rule with the known folder
// when LOCALAPPDATA is unset.
#include "platform/environment.hpp"

#include <shlobj.h>

#include <cstdlib>
#include <cwctype>

#include "base/try.hpp"
#include "system.hpp"

namespace platform {
namespace {

std::optional<std::filesystem::path> absolute_variable(const EnvironmentLookup& lookup, const char* name) {
  auto value = lookup(name);
  if (!value || value->empty()) return std::nullopt;
  const std::wstring text = windows::to_wide(*value);
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // "C:\x" and "\\server\share\x"; "\x" and "C:x" depend on the current drive or folder.
  const bool drive_absolute = text.size() >= 3 && std::iswalpha(text[0]) && text[1] == L':' && separator(text[2]);
  const bool unc = text.size() >= 3 && separator(text[0]) && separator(text[1]) && !separator(text[2]);
  if (!drive_absolute && !unc) return std::nullopt;
  return std::filesystem::path(text);
}

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0') path = windows::shown_path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

}  // namespace

std::optional<std::string> get_environment(const std::string& name) {
  const std::wstring wide_name = windows::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return windows::to_utf8(value);
    }
    value.resize(length);
  }
}

tl::expected<void, std::string> unset_environment(const std::string& name) {
  // No variable has such a name: a "=" would cut it short (as POSIX refuses it too).
  if (name.empty() || name.find('=') != std::string::npos) return windows::os_error(ERROR_INVALID_PARAMETER);
  const std::wstring wide_name = windows::to_wide(name);
  if (!::SetEnvironmentVariableW(wide_name.c_str(), nullptr) && ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return windows::last_error();
  // The C runtime keeps a copy of its own, which getenv reads.
  (void)::_wputenv_s(wide_name.c_str(), L"");
  return {};
}

tl::expected<std::filesystem::path, std::string> local_app_data(const EnvironmentLookup& lookup) {
  if (auto folder = absolute_variable(lookup, "LOCALAPPDATA")) return *folder;
  if (auto folder = known_folder(FOLDERID_LocalAppData)) return *folder;
  return base::fail("LOCALAPPDATA is required");
}

std::optional<std::filesystem::path> user_config_folder(const EnvironmentLookup& lookup) {
  if (auto folder = absolute_variable(lookup, "APPDATA")) return *folder / "quillet";
  if (auto folder = known_folder(FOLDERID_RoamingAppData)) return *folder / "quillet";
  return std::nullopt;
}

}  // namespace platform
