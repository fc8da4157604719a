/*
 * Checks the shape of random ids and UUIDs, and that repeated calls differ. Values can't be
 * predicted, so the tests look at lengths, alphabet and fixed positions.
 */
#include "base/random.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(Random, UuidV4Format) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = base::uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t at = 0; at < id.size(); ++at) {
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        ASSERT_EQ(id[at], '-') << id;
      } else {
        ASSERT_TRUE(is_lower_hex(id[at])) << id;
      }
    }
    // Index 14 opens the third group, after 8 + 1 + 4 + 1 characters; index 19 opens the fourth,
    // where the top bits 10 leave just 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;                                    // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant 10xx
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, HexIds) {
  const std::string id = base::random_hex(32);
  ASSERT_EQ(id.size(), 64u);
  for (char c : id) EXPECT_TRUE(is_lower_hex(c)) << id;
  EXPECT_NE(base::random_hex(32), id);
  EXPECT_EQ(base::random_hex(0), "");
  // Large requests may come back from the kernel in parts; all of them get filled.
  const std::string large = base::random_hex(1 << 20);
  ASSERT_EQ(large.size(), 2u << 20);
  // The last 64 digits are the last 32 bytes; a tail left unfilled would still be the buffer's
  // initial zeros.
  EXPECT_NE(large.find_first_not_of('0', large.size() - 64), std::string::npos);
}

}  // namespace
