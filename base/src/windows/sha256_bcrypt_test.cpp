// Our SHA-256 against the system's (BCrypt), as the Linux build checks it against OpenSSL's.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/sha256.hpp"

namespace base {
namespace {

// EXPECT_TRUE records a failed step and goes on to the next; the ASSERT_ macros would not compile
// in a function that returns a value.
std::array<std::uint8_t, 32> bcrypt_sha256(const std::string& data) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)));
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                            static_cast<ULONG>(data.size()), 0)));
  EXPECT_TRUE(BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), 32, 0)));
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

TEST(Sha256, MatchesBCryptAcrossBlockBoundaries) {
  std::string data;
  // Covers the empty input and the padding edges of 64-byte blocks: at 55 bytes the marker byte
  // and the 8-byte length still fit (55 + 1 + 8 = 64), at 56 they need another block.
  for (std::size_t size = 0; size <= 300; ++size) {
    const auto ours = sha256(data);
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), bcrypt_sha256(data).begin())) << size;
    // Appended after the comparison, so data holds exactly size bytes at each check.
    data += static_cast<char>('a' + size % 26);
  }
}

}  // namespace
}  // namespace base
