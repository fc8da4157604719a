// Random hex ids and UUIDs over the system's random bytes (posix/ or windows/random.cpp).
#include "base/random.hpp"

#include <vector>

#include "base/sha256.hpp"

namespace base {

std::string random_hex(std::size_t byte_count) {
  std::vector<std::uint8_t> bytes(byte_count);
  fill_random(bytes);
  return hex_encode(bytes);
}

std::string uuid_v4() {
  std::uint8_t bytes[16];
  fill_random(bytes);
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10xx
  const std::string hex = hex_encode(bytes);
  std::string text;
  text.reserve(36);
  text.append(hex, 0, 8).append(1, '-');
  text.append(hex, 8, 4).append(1, '-');
  text.append(hex, 12, 4).append(1, '-');
  text.append(hex, 16, 4).append(1, '-');
  text.append(hex, 20, 12);
  return text;
}

}  // namespace base
