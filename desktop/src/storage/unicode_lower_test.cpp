// Lower-casing in C++ and as the SQL function: full mappings, final sigma, strict arguments.
#include "storage/unicode_lower.hpp"

#include <gtest/gtest.h>

namespace quillet::storage {
namespace {

// Checks lower-casing by direct calls, through SQL statements and through an index on the
// function's result. The direct cases cover mappings that depend on context or change the length,
// an embedded zero byte, and malformed input that must be refused.
TEST(UnicodeLower, FullMappingsAndFinalSigma) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"ΟΔΟΣ", "οδος"},                  // capital sigma ending the word: final sigma
      {"ΣΑΣ ΟΔΟΣ.", "σας οδος."},      // word-initial sigma stays small sigma
      {"\u0130", "i\u0307"},             // capital I with dot above: two characters
      {"ÄÖÜ ẞ", "äöü ß"},
      {"中文 Ｆｕｌｌ", "中文 ｆｕｌｌ"},
      {"", ""},
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
  };
  for (const auto& [input, expected] : cases) {
    auto lowered = unicode_lower(input);
    ASSERT_TRUE(lowered) << input;
    EXPECT_EQ(*lowered, expected) << input;
  }
  EXPECT_FALSE(unicode_lower("\xC3"));
  EXPECT_FALSE(unicode_lower("\xED\xA0\x80"));  // an encoded surrogate
}

// Each test gets a new fixture and so its own empty in-memory database. A failed assertion in
// SetUp keeps the test body from running.
class UnicodeLowerSql : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sql::Connection::open(":memory:");
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(register_unicode_lower(db));
  }
  sql::Connection db;
};

TEST_F(UnicodeLowerSql, LowersBoundTextLikeTheCppFunction) {
  auto select = db.prepare("SELECT unicode_lower(?1)");
  ASSERT_TRUE(select->bind(1, "ΟΔΟΣ \u0130STANBUL"));
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(select->column_text(0), *unicode_lower("ΟΔΟΣ \u0130STANBUL"));
}

// The first four fail the type check. The cast does produce text, but C3 lacks its continuation
// byte and fails the UTF-8 check. Preparing succeeds in each case; the error appears on step.
TEST_F(UnicodeLowerSql, AnythingButValidTextFailsTheStatement) {
  for (std::string_view argument : {"NULL", "1", "1.5", "x'41'", "CAST(x'C3' AS TEXT)"}) {
    auto select = db.prepare("SELECT unicode_lower(" + std::string(argument) + ")");
    ASSERT_TRUE(select) << argument;
    EXPECT_FALSE(select->step()) << argument;
  }
}

// SQLite refuses functions not marked deterministic in an index expression, so creating the index
// fails if the flag is lost at registration.
TEST_F(UnicodeLowerSql, IsDeterministicSoIndexesMayUseIt) {
  ASSERT_TRUE(db.execute("CREATE TABLE t (v TEXT); CREATE INDEX t_lower ON t (unicode_lower(v));"));
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES ('ÄB')"));
  EXPECT_EQ(db.query_text("SELECT v FROM t WHERE unicode_lower(v) = 'äb'")->value(), "ÄB");
}

}  // namespace
}  // namespace quillet::storage
