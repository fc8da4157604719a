// SHA-256 over OpenSSL's EVP interface. EVP only fails for SHA-256 when the library itself is
// unusable (no memory, no provider); that is no state the program can answer from, so it ends.
#include "base/sha256.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <openssl/evp.h>

namespace base {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "SHA-256 unavailable: %s failed\n", what);
  std::abort();
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest;
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    fail("EVP_Digest");
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

struct Sha256::Context {
  Context() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) fail("EVP_MD_CTX_new");
    start();
  }
  ~Context() { EVP_MD_CTX_free(ctx); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void start() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) fail("EVP_DigestInit_ex");
  }

  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!context_) context_ = std::make_unique<Context>();  // moved-from: start afresh
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) fail("EVP_DigestUpdate");
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  if (!context_) context_ = std::make_unique<Context>();
  Sha256Digest digest;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
    fail("EVP_DigestFinal_ex");
  }
  context_->start();
  return digest;
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

}  // namespace base
