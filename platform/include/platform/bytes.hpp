// Byte searches the C library offers on some systems only.
#pragma once

#include <cstring>
#include <string_view>

namespace platform {

// Whether `needle` occurs in `haystack`, as bytes: glibc's memmem, which compares words at a
// time, where it exists.
inline bool contains_bytes(std::string_view haystack, std::string_view needle) {
#if defined(__GLIBC__)
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
#else
  return haystack.find(needle) != std::string_view::npos;
#endif
}

}  // namespace platform
