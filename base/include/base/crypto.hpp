// The few primitives taken from the system's crypto library: OpenSSL on Linux; on Windows,
// where no library provides them, small code of our own (random bytes come from BCrypt, in
// random.hpp; SHA-256 is our own everywhere, in sha256.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace base {

// Whether `a` and `b` hold the same bytes, in time that depends on their length only (for
// secrets such as tokens). Different lengths are unequal at once: lengths are not secret.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Standard Base64 (RFC 4648 section 4) with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace base
