// Key pairs and .minisig files made with libsodium, in the layout of minisign's own files.
#include "updates/testing/signing.hpp"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace quillet::updates::test_support {

// Makes Ed25519 key pairs and uses them to produce public key settings and detached signature
// texts. The constructor draws the key pair and a random key id; public_key_setting() and sign()
// both embed that id, which ties a signature to its key. Both pass their binary records through
// base64().
std::string base64(std::string_view bytes) {
  // The macro's length includes the terminating zero that libsodium writes: 3 bytes need 5, for 4
  // characters and the zero.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

SigningKey::SigningKey() {
  // Has to come before the other libsodium calls. A repeated call returns 1, not an error, so many
  // keys can be made.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string SigningKey::public_key_setting() const {
  // minisign shows the key id as the little-endian number it is, in upper-case hex.
  std::uint64_t number = 0;
  // Goes from the last byte to the first, so byte 0 ends up lowest: an id of 01 02 followed by
  // zeros prints as 0000000000000201.
  for (int i = 7; i >= 0; --i) number = (number << 8) | key_id_[static_cast<std::size_t>(i)];
  char id[17];
  std::snprintf(id, sizeof id, "%016" PRIX64, number);
  std::string key = "Ed";
  key.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  key.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
  const std::string file = "untrusted comment: minisign public key: " + std::string(id) + "\n" + base64(key) + "\n";
  // The two-line text is encoded as a whole, so the key inside it is in base64 twice.
  return base64(file);
}

std::string SigningKey::sign(std::string_view message, std::string_view trusted_comment, bool prehashed) const {
  std::string signed_bytes(message);
  // A prehashed signature covers the 64-byte BLAKE2b digest in place of the message; the "ED" or
  // "Ed" tag below tells a verifier which one to check.
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    signed_bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), secret_key_.data());
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  line.append(reinterpret_cast<const char*>(signature), sizeof signature);

  // The second signature covers the first one's raw bytes and the trusted comment, so neither can
  // be changed alone. The comment must be free of line breaks, as the result is read line by line.
  std::string global_message(reinterpret_cast<const char*>(signature), sizeof signature);
  global_message.append(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_key_.data());
  return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) +
         "\n";
}

}  // namespace quillet::updates::test_support
