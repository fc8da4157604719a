// Reading minisign keys and signatures, and verifying a package with libsodium.
#include "updates/minisign.hpp"
#include "base/try.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quillet::updates::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 1 when the library was set up before, so everything from 0 up counts as
// success. The static runs it once and also remembers a failure.
bool ready() {
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

// The lines of a small text file; a final line break is optional, a CR before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A text that ends in a line break leaves nothing after the last cut, so "a\nb\n" gives two
    // lines, as "a\nb" does. Empty lines in between are kept and counted.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

tl::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!ready()) return base::fail("no crypto library");
  // Three bytes for every full group of four characters, plus three spare for a remainder: 56
  // characters get 45 bytes, of which a key uses 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // No characters are skipped, not even line breaks, and decoding must reach the end of the text,
  // so trailing junk is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return base::fail("invalid base64");
  }
  out.resize(length);
  return out;
}

// The setting is base64 around a whole key file, and the second line of that file is base64 again,
// hence the two decodings.
tl::expected<PublicKey, std::string> read_public_key_setting(std::string_view setting) {
  const auto file = decode_base64(setting);
  if (!file) return tl::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return base::fail("invalid public key");
  const auto key = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which is how the copies
  // below cut them.
  if (!key || key->size() != 42 || !key->starts_with("Ed")) return base::fail("invalid public key");
  PublicKey out;
  std::memcpy(out.key_id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

tl::expected<Signature, std::string> read_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return base::fail("invalid signature");
  }
  const auto signature = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The signature line holds 2 + 8 + 64 = 74 bytes; the global signature is the bare 64.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return base::fail("invalid signature");
  }
  Signature out;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // ED means that the package's hash was signed, Ed that its bytes were.
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return base::fail("invalid signature");
  }
  std::memcpy(out.key_id.data(), signature->data() + 2, 8);
  std::memcpy(out.signature.data(), signature->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

// Compares whole words between spaces and tabs, so version:0.1.1 is not found in a comment that
// says version:0.1.15.
bool names_version(const Signature& signature, std::string_view version) {
  const std::string wanted = "version:" + std::string(version);
  std::string_view rest = signature.trusted_comment;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t");
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

// The version is read from the trusted comment before that comment is proven; the result counts
// only because the global signature over it must also pass at the end.
bool verify(const PublicKey& key, const Signature& signature, std::string_view message, std::string_view version) {
  if (!ready() || key.key_id != signature.key_id || !names_version(signature, version)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  bool good = false;
  if (signature.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (crypto_generichash(digest, sizeof digest, bytes, message.size(), nullptr, 0) != 0) return false;
    good = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature.signature.data(), bytes, message.size(), key.key.data()) == 0;
  }
  if (!good) return false;
  // The trusted comment is bound to this signature by the global signature.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  // The signed bytes are the 64 of the package signature followed by the comment without its
  // prefix, which is why the reader strips the prefix.
  global_message += signature.trusted_comment;
  return crypto_sign_verify_detached(signature.global_signature.data(),
                                     reinterpret_cast<const unsigned char*>(global_message.data()),
                                     global_message.size(), key.key.data()) == 0;
}

}  // namespace quillet::updates::minisign
