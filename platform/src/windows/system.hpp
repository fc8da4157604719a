// What the Windows sources share: UTF-8 and UTF-16, OS error texts of GetLastError codes, owned
// handles, and the security descriptor that grants the current user alone; private to them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/os_error.hpp"
#include "platform/descriptor.hpp"

namespace platform::windows {

// A link where no link may be: the system's own answer to a name it cannot resolve to a file.
inline constexpr DWORD kErrorLinkRefused = ERROR_CANT_RESOLVE_FILENAME;
// A folder where a file must be (MinGW-w64's headers leave the code out).
inline constexpr DWORD kErrorDirectoryNotSupported = 336;

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);
// The path's UTF-16 text with lone surrogates replaced, as a path a caller can show.
std::filesystem::path shown_path(std::wstring wide);

inline tl::unexpected<std::string> os_error(unsigned long error) {
  return tl::unexpected(base::os_error_text(static_cast<int>(error)));
}
inline tl::unexpected<std::string> last_error() { return os_error(::GetLastError()); }

inline HANDLE to_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline NativeHandle from_handle(HANDLE handle) {
  return handle == nullptr ? invalid_handle : reinterpret_cast<NativeHandle>(handle);
}

// The user of this process's token, as a copy of its SID.
struct Sid {
  std::vector<std::uint8_t> bytes;
  PSID get() const { return const_cast<std::uint8_t*>(bytes.data()); }
};
tl::expected<Sid, std::string> token_user(HANDLE token);
tl::expected<Sid, std::string> current_user_sid();
tl::expected<std::string, std::string> sid_text(PSID sid);

// A self-relative security descriptor whose protected DACL holds one entry: every right for the
// current user, inherited by what is made inside when `container` (a folder).
struct PrivateSecurity {
  std::vector<std::uint8_t> descriptor;
  SECURITY_ATTRIBUTES attributes(bool inheritable = false) const {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), const_cast<std::uint8_t*>(descriptor.data()),
                               inheritable ? TRUE : FALSE};
  }
};
tl::expected<PrivateSecurity, std::string> private_security(bool container);

// Puts that DACL on an open file or folder (opened with WRITE_DAC), dropping inherited entries.
tl::expected<void, std::string> make_private(HANDLE file, bool container);

// Whether the file's DACL grants the current user alone (and the system's own account).
tl::expected<bool, std::string> is_private(HANDLE file);

}  // namespace platform::windows
