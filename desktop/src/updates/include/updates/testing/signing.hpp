// Minisign signing for tests: a key pair made in the test, its public key as the updater's
// setting, and .minisig files over chosen bytes and trusted comments.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::updates::test_support {

class SigningKey {
 public:
  SigningKey();  // a fresh pair

  // Base64 of the public key file, as the updater's "pubkey" setting holds it.
  std::string public_key_setting() const;
  // The text of a .minisig file: "ED" (BLAKE2b-512 of the message) unless `prehashed` is false.
  std::string sign(std::string_view message, std::string_view trusted_comment, bool prehashed = true) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(std::string_view bytes);

}  // namespace quillet::updates::test_support
