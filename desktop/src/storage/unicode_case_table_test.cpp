// The generated tables against the committed cases; the ICU build runs the same cases through
// ICU (unicode_case_icu_test.cpp), so both builds answer them alike.
#include "unicode/case_table.hpp"

#include <gtest/gtest.h>

#include "unicode_cases.hpp"

namespace quillet::storage {
namespace {

TEST(UnicodeTable, AnswersTheCommittedCases) {
  const auto cases = testing_cases::read_unicode_cases(QUILLET_UNICODE_CASES);
  ASSERT_GT(cases.size(), 30u);
  for (const auto& c : cases) {
    if (c.op == "lower") {
      std::string out;
      unicode::append_lower(c.input, out);
      EXPECT_EQ(out, c.expected) << c.line;
    } else if (c.op == "space") {
      EXPECT_EQ(unicode::is_white_space(c.code_point), c.expected == "1") << c.line;
    } else {
      EXPECT_EQ(unicode::trim_white_space(c.input), c.expected) << c.line;
    }
  }
}

TEST(UnicodeTable, KnowsItsUnicodeVersion) {
  // Debian 12's ICU 72.
  EXPECT_EQ(unicode::unicode_version(), "15.0");
}

}  // namespace
}  // namespace quillet::storage
