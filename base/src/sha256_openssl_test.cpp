// Our SHA-256 against OpenSSL's, over every length around the padding boundaries and over data
// fed in uneven pieces. Built only where OpenSSL is.
#include <openssl/sha.h>

#include <cstdint>
#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.hpp"

namespace {

base::Sha256Digest openssl_sha256(std::span<const std::uint8_t> bytes) {
  base::Sha256Digest digest;
  ::SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

// A fixed seed gives the same bytes on every run, so a failing length or round can be reproduced.
std::vector<std::uint8_t> noise(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

TEST(Sha256AgainstOpenSsl, EveryLengthUpToFourBlocks) {
  // 257 is four blocks of 64 and one byte, so the lengths cross both 55 to 56, where padding
  // spills into another block, and 63 to 64, where a block fills.
  const std::vector<std::uint8_t> data = noise(257, 1);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const std::span<const std::uint8_t> message(data.data(), length);
    ASSERT_EQ(base::sha256(message), openssl_sha256(message)) << "length " << length;
  }
}

TEST(Sha256AgainstOpenSsl, UnevenPieces) {
  const std::vector<std::uint8_t> data = noise(100000, 2);
  std::mt19937 generator(3);
  // One hasher serves all rounds, so this also relies on finish() resetting it.
  base::Sha256 hasher;
  for (int round = 0; round < 20; ++round) {
    std::size_t at = 0;
    while (at < data.size()) {
      // Pieces run from 0 to 299 bytes, so empty updates and ones spanning several blocks both
      // occur. The generator carries on between rounds, which varies the cuts.
      const std::size_t piece = std::min<std::size_t>(generator() % 300, data.size() - at);
      hasher.update(std::span(data.data() + at, piece));
      at += piece;
    }
    ASSERT_EQ(hasher.finish(), openssl_sha256(data)) << "round " << round;
  }
}

}  // namespace
