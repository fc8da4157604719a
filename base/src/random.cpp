// Random bytes from getrandom(2), which can be interrupted or, for large requests, return
// fewer bytes than asked: it is called until the buffer is full.
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/os_error.hpp"
#include "base/sha256.hpp"

namespace base {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "getrandom failed: %s\n", last_os_error_text().c_str());
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
}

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
