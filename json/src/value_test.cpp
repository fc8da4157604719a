/*
 * Checks how object members are stored and looked up, and how values keep their kind. Many checks
 * compare the compact text from json::to_text, because member order and dropped duplicates show up
 * there. Each test builds its own values and shares no state, so they can run in any order.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.hpp"

namespace {

TEST(Value, ObjectKeysAreSortedByBytesAndLaterDuplicateWins) {
  // Bytes compare as unsigned, so 0xc3 comes after 'z' (0x7a). The stable sort keeps the two "z"
  // members in the order given, and the later one, 4, survives.
  json::Object o{{"z", 1}, {"\xc3\xa9", 2}, {"a", 3}, {"z", 4}};
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.members()[0].first, "a");
  EXPECT_EQ(o.members()[1].first, "z");
  EXPECT_EQ(o.members()[2].first, "\xc3\xa9");  // é sorts after z
  EXPECT_EQ(o.find("z")->as_u64(), 4u);
  EXPECT_EQ(json::to_text(json::Value(o)), "{\"a\":3,\"z\":4,\"\xc3\xa9\":2}");
}

TEST(Value, ObjectEditing) {
  json::Object o;
  o.insert_or_assign("b", 1);
  o.insert_or_assign("a", 2);
  o.insert_or_assign("b", 3);
  // The subscript first inserts a null under the missing key, then the assignment replaces it.
  o["c"] = json::Value("x");
  EXPECT_EQ(json::to_text(json::Value(o)), R"({"a":2,"b":3,"c":"x"})");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_FALSE(o.contains("a"));
  EXPECT_EQ(o.find("nope"), nullptr);
}

// Small objects are scanned, larger ones searched: both find every key and nothing else,
// among keys of one length and keys that are prefixes of others.
TEST(Value, FindInSmallAndLargeObjects) {
  // The extra "k" member makes the size count + 1, so 7 gives 8 members, the largest that is
  // scanned, and 8 gives 9, the smallest that is searched.
  for (const std::size_t count : {1u, 2u, 7u, 8u, 9u, 30u}) {
    std::vector<json::Member> members;
    // 11 shares no factor with any of the counts, so the keys are distinct but out of order: 7
    // gives k0, k4, k1, k5, k2, k6, k3.
    for (std::size_t i = 0; i < count; ++i) members.emplace_back("k" + std::to_string(i * 11 % count), json::Value(i));
    members.emplace_back("k", json::Value("short"));
    const json::Object o(std::move(members));
    for (std::size_t i = 0; i < count; ++i) {
      const json::Value* found = o.find("k" + std::to_string(i * 11 % count));
      ASSERT_NE(found, nullptr) << count << " " << i;
      EXPECT_EQ(found->as_u64(), i);
    }
    EXPECT_EQ(o.find("k")->as_string(), "short");
    EXPECT_EQ(o.find(""), nullptr);
    // The misses are an empty key, the first unused number, a longer key that starts with a
    // present one, and a key that differs in its first byte.
    EXPECT_EQ(o.find("k" + std::to_string(count)), nullptr);
    EXPECT_EQ(o.find("k0x"), nullptr);
    EXPECT_EQ(o.find("j0"), nullptr);
  }
}

TEST(Value, SettingAMemberOnNullMakesAnObject) {
  json::Value v;
  v["session"] = json::Value(7);
  // A member set to null is stored and written, not dropped.
  v["fallback"] = json::Value();
  EXPECT_EQ(json::to_text(v), R"({"fallback":null,"session":7})");
  EXPECT_EQ(v.find("session")->as_u64(), 7u);
  EXPECT_EQ(json::Value(5).find("x"), nullptr);
}

TEST(Value, IntegersKeepTheirKind) {
  EXPECT_TRUE(json::Value(5).is_u64());
  EXPECT_TRUE(json::Value(std::int64_t{5}).is_u64());  // non-negative integers are one kind
  EXPECT_TRUE(json::Value(-5).is_i64());
  EXPECT_TRUE(json::Value(5.0).is_f64());
  // Equality looks at the kind as well as the number.
  EXPECT_FALSE(json::Value(5) == json::Value(5.0));
  EXPECT_TRUE(json::Value(true).is_bool());
  EXPECT_TRUE(json::Value("s").is_string());
  EXPECT_TRUE(json::Value(nullptr).is_null());
}

TEST(Value, EqualityIsDeep) {
  auto a = json::parse(R"({"b":[1,{"c":null}],"a":"x"})");
  auto b = json::parse(R"({"a":"x","b":[1,{"c":null}]})");
  auto c = json::parse(R"({"a":"x","b":[1,{"c":false}]})");
  // The results must be checked before they are dereferenced below. The first two texts differ
  // only in key order, which parsing removes; the third differs only in its innermost value.
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(*a == *c);
}

TEST(Value, NormalizeSortsHeldObjectsThroughArrays) {
  // The inner object sits in an array inside the outer one, so normalize has to pass through both.
  // The inner y:1 gives way to y:3, and the outer b:1 to b:2.
  json::Value held(json::Object::unordered({{"b", 1},
                                            {"a", json::Value(json::Array{json::Value(json::Object::unordered(
                                                      {{"y", 1}, {"x", 2}, {"y", 3}}))})},
                                            {"b", 2}}));
  json::normalize(held);
  EXPECT_EQ(json::to_text(held), R"({"a":[{"x":2,"y":3}],"b":2})");
}

}  // namespace
