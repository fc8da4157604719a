/*
 * Checks the byte comparison and the Base64 encoder against fixed expectations, with a small
 * helper viewing text literals as byte spans. Neither test keeps state between cases.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace base {
namespace {

using namespace std::string_view_literals;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Differences in the first byte, the last byte and the length must each be noticed; two empty
// spans count as equal.
TEST(Crypto, ComparesWholeSpansOfEqualLength) {
  EXPECT_TRUE(constant_time_equal(bytes(""), bytes("")));
  EXPECT_TRUE(constant_time_equal(bytes("token"), bytes("token")));
  EXPECT_FALSE(constant_time_equal(bytes("token"), bytes("tokeN")));
  EXPECT_FALSE(constant_time_equal(bytes("Token"), bytes("token")));
  EXPECT_FALSE(constant_time_equal(bytes("token"), bytes("token!")));
  EXPECT_FALSE(constant_time_equal(bytes(""), bytes("a")));
}

TEST(Crypto, EncodesBase64WithPadding) {
  // RFC 4648's test vectors, and every byte value.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00"sv, "//4A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64_encode(bytes(in)), out) << in;
  std::string all;
  // 256 bytes are 85 groups of three and one byte over, so 86 groups of four characters: 344.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string encoded = base64_encode(bytes(all));
  EXPECT_EQ(encoded.size(), 344u);
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  // Offset 336 starts group 85: bytes FC FD FE give "/P3+", and the lone FF gives "/w==".
  EXPECT_EQ(encoded.substr(336), "/P3+/w==");
}

}  // namespace
}  // namespace base
