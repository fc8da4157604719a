// Cryptographically secure random bytes from the system, UUID v4 texts and random hex ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace base {

// Fills `out` from the system's CSPRNG. A system that cannot give random bytes leaves no
// safe way to go on (tokens and ids depend on them): the process ends with a message.
void fill_random(std::span<std::uint8_t> out);

// `byte_count` random bytes as 2 * byte_count lower-case hex characters.
std::string random_hex(std::size_t byte_count);

// A random (version 4, RFC 4122 variant) UUID: 36 lower-case characters, 8-4-4-4-12.
std::string uuid_v4();

}  // namespace base
