// Paths as UTF-8 text. A path is bytes here and UTF-16 units on Windows; the program's texts
// are UTF-8 on both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/utf8.hpp"

namespace platform {

// The path's UTF-8, or nothing where it is not Unicode (bytes that are not UTF-8 here, a lone
// surrogate on Windows).
inline std::optional<std::string> path_utf8(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::wstring& native = path.native();
  return base::utf16_to_utf8(std::u16string(native.begin(), native.end()));
#else
  if (!base::is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
#endif
}

}  // namespace platform
