// SHA-256 as FIPS 180-4 gives it, in plain C++ so that every system builds the same code; the
// block function uses the processor's SHA instructions where it has them.
#include "base/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sha256_blocks.hpp"

namespace base {
namespace {

constexpr std::array<std::uint32_t, 8> kInitial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Built by shifts, so neither the host's byte order nor the alignment of p matters: 01 02 03 04
// gives 0x01020304.
std::uint32_t load_big_endian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// One 64-byte block into the state.
void compress_block(detail::Sha256State& state, const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = load_big_endian(block + 4 * t);
  // Stretches the block's 16 words to the 64 the rounds use, each from four earlier ones; unsigned
  // sums wrap modulo 2^32 as the algorithm requires.
  for (int t = 16; t < 64; ++t) {
    const std::uint32_t s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const std::uint32_t s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 64; ++t) {
    const std::uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    const std::uint32_t choose = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + choose + detail::kSha256Rounds[t] + w[t];
    const std::uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state it began with, not stored over it, which chains each
  // block to those before.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void compress(detail::Sha256State& state, const std::uint8_t* data, std::size_t blocks) {
  // The processor is asked once, on the first call; initialising a local static is thread-safe.
  static const bool x86 = detail::sha256_x86_available();
  if (x86) {
    detail::sha256_x86_blocks(state, data, blocks);
  } else {
    detail::sha256_portable_blocks(state, data, blocks);
  }
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Zero blocks leave the state as it was. data must hold 64 bytes for each block.
void detail::sha256_portable_blocks(Sha256State& state, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) compress_block(state, data);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: 0xA0 becomes "a0".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(as_bytes(bytes)); }

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

Sha256::Sha256() { reset(); }

// The cast selects the copy constructor; the source is then reset so that it can start a new
// message instead of carrying on a copy of this one.
Sha256::Sha256(Sha256&& other) noexcept : Sha256(static_cast<const Sha256&>(other)) { other.reset(); }

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Without this test a self-move would reset the hasher and lose its message.
  if (this != &other) {
    *this = static_cast<const Sha256&>(other);
    other.reset();
  }
  return *this;
}

void Sha256::reset() {
  state_ = kInitial;
  block_used_ = 0;
  total_bytes_ = 0;
}

// Between calls block_used_ stays below 64, so a full block never waits in the buffer. With 60
// bytes held and 10 arriving, 4 complete the block, which is compressed, and 6 are kept.
void Sha256::update(std::span<const std::uint8_t> bytes) {
  total_bytes_ += bytes.size();
  const std::uint8_t* at = bytes.data();
  std::size_t left = bytes.size();
  if (block_used_ > 0) {
    const std::size_t take = std::min(left, block_.size() - block_used_);
    std::memcpy(block_.data() + block_used_, at, take);
    block_used_ += take;
    at += take;
    left -= take;
    // The block is still short. Going on would set block_used_ to left, which is 0 here, and drop
    // the buffered bytes.
    if (block_used_ < block_.size()) return;
    compress(state_, block_.data(), 1);
    block_used_ = 0;
  }
  // Whole blocks straight from the caller's buffer.
  const std::size_t blocks = left / block_.size();
  if (blocks > 0) compress(state_, at, blocks);
  at += blocks * block_.size();
  left -= blocks * block_.size();
  // The buffer is empty by now, so the tail goes to its start.
  if (left > 0) std::memcpy(block_.data(), at, left);
  block_used_ = left;
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256Digest Sha256::finish() {
  // Read before padding, since the update() below adds the padding to total_bytes_ too.
  const std::uint64_t bit_length = total_bytes_ * 8;
  // 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
  std::uint8_t padding[72] = {0x80};
  // The length needs 8 bytes after the zeros. With 3 bytes used, 53 of padding and 8 of length end
  // at 64; with 60 used there is no room, so 60 and 8 run on to 128. The longest case, 56 used,
  // takes 64 + 8 = 72 bytes, the size of the array.
  const std::size_t zeros_to = block_used_ < 56 ? 56 : 120;
  std::size_t padding_size = zeros_to - block_used_;
  for (int i = 7; i >= 0; --i) padding[padding_size++] = static_cast<std::uint8_t>(bit_length >> (8 * i));
  // The total is now a multiple of 64, so this compresses the last block and leaves nothing
  // buffered.
  update(std::span<const std::uint8_t>(padding, padding_size));

  Sha256Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    // Words go out highest byte first, whatever the host's byte order.
    digest[4 * i] = static_cast<std::uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(state_[i]);
  }
  // Ready for the next message; a second finish() straight away gives the digest of empty input.
  reset();
  return digest;
}

std::string Sha256::finish_hex() { return hex_encode(finish()); }

}  // namespace base
