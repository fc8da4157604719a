// Minisign public keys and signatures, and the check of a package against them: the key id must
// match, the signature must cover the exact bytes ("Ed", or "ED" over their BLAKE2b-512), the
// global signature must cover the trusted comment, and that comment must name the version the
// package was announced as.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quillet::updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the message
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 without line breaks.
tl::expected<std::string, std::string> decode_base64(std::string_view text);

// The updater's key setting: base64 of the public key file (a comment line, then the key line).
tl::expected<PublicKey, std::string> read_public_key_setting(std::string_view setting);

// The text of a .minisig file: untrusted comment, signature line, trusted comment, global
// signature line.
tl::expected<Signature, std::string> read_signature(std::string_view text);

// Whether the trusted comment holds the token "version:<version>".
bool names_version(const Signature& signature, std::string_view version);

// The whole check of `message` against `key` for an update announced as `version`.
bool verify(const PublicKey& key, const Signature& signature, std::string_view message, std::string_view version);

}  // namespace quillet::updates::minisign
