#include "base/sha256.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sha256_blocks.hpp"

namespace {

struct Vector {
  std::string message;
  std::string digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectorsOneShotAndInPieces) {
  base::Sha256 hasher;
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.message.substr(0, 64));
    EXPECT_EQ(base::sha256_hex(v.message), v.digest);
    const std::vector<std::uint8_t> bytes(v.message.begin(), v.message.end());
    EXPECT_EQ(base::sha256_hex(bytes), v.digest);
    // Pieces of uneven sizes; finish() starts over, so the same hasher serves every vector.
    for (std::size_t at = 0, piece = 1; at < v.message.size(); at += piece, piece += 2) {
      hasher.update(std::string_view(v.message).substr(at, piece));
    }
    EXPECT_EQ(base::hex_encode(hasher.finish()), v.digest);
  }
}

// The hasher takes one block function per processor; both are checked here, whichever it takes.
TEST(Sha256, BothBlockFunctionsGiveTheDigest) {
  using base::detail::Sha256State;
  const Sha256State initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // "abc" padded to one block: its state after the block is the digest.
  std::uint8_t abc[64] = {'a', 'b', 'c', 0x80};
  abc[63] = 24;
  const Sha256State abc_digest = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                  0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
  Sha256State portable = initial;
  base::detail::sha256_portable_blocks(portable, abc, 1);
  EXPECT_EQ(portable, abc_digest);
  if (!base::detail::sha256_x86_available()) GTEST_SKIP() << "no SHA instructions on this processor";
  Sha256State x86 = initial;
  base::detail::sha256_x86_blocks(x86, abc, 1);
  EXPECT_EQ(x86, abc_digest);

  // Many blocks in one call, from a state that is not the initial one.
  std::vector<std::uint8_t> data(64 * 9);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  portable = abc_digest;
  x86 = abc_digest;
  base::detail::sha256_portable_blocks(portable, data.data(), 9);
  base::detail::sha256_x86_blocks(x86, data.data(), 9);
  EXPECT_EQ(x86, portable);
}

TEST(Sha256, MovedFromHasherStartsAfresh) {
  base::Sha256 hasher;
  hasher.update("ab");
  base::Sha256 moved = std::move(hasher);
  moved.update("c");
  hasher.update("abc");  // NOLINT(bugprone-use-after-move): the state it is left in is defined
  EXPECT_EQ(moved.finish_hex(), kVectors[1].digest);
  EXPECT_EQ(hasher.finish_hex(), kVectors[1].digest);
}

TEST(Sha256, HexIsLowerCaseTwoDigitsPerByte) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(base::hex_encode(bytes), "000fa0ff");
  EXPECT_EQ(base::hex_encode(std::string_view("\x01\xAB", 2)), "01ab");
  EXPECT_EQ(base::hex_encode(std::string_view()), "");
}

}  // namespace
