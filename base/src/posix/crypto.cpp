// The primitives through OpenSSL's libcrypto.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>

#include "base/crypto.hpp"

namespace base {

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length; callers encode digests and small files.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3)) std::abort();
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace base
