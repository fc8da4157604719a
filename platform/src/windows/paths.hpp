// Paths as the Windows calls take them; private to the Windows sources.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace platform::windows {

// The absolute UTF-16 path for a file call: "." and ".." resolved by name (as the system does),
// `/` as `\`, and the `\\?\` form when the path is longer than the old limit. Refused with the
// system's invalid-name error: a part that names a device (CON, NUL, COM1.txt ...), ends in a
// dot or a space (which the system would drop, so that another file is meant), or holds a `:`
// (an alternate data stream); and the device namespace `\\.\`. A part longer than 255 or a path
// longer than the system's limit is refused with its too-long error. A `\\?\` path is taken as given.
tl::expected<std::wstring, std::string> system_path(const std::filesystem::path& path);

// A path the system answered, without the `\\?\` prefix (`\\?\UNC\` becomes `\\`).
std::wstring without_long_prefix(std::wstring path);

}  // namespace platform::windows
