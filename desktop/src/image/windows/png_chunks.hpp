// The checksums of PNG files and their zlib streams.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillet::image::png {

// Computes both checksums over a whole byte range held in memory: crc32 through a lookup table
// built once on first use, adler32 through two running sums.
inline std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

inline std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : bytes) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    // b adds up the successive values of a, so byte order counts: the single byte 97 gives a = 98,
    // b = 98 and 0x00620062.
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

}  // namespace quillet::image::png
