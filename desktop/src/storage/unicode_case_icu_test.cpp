// ICU against the committed cases and against the generated tables over every code point.
#include <gtest/gtest.h>

#include "storage/unicode_case.hpp"
#include "unicode/case_table.hpp"
#include "storage/unicode_lower.hpp"
#include "unicode_cases.hpp"

namespace quillet::storage {
namespace {

TEST(UnicodeIcu, AnswersTheCommittedCases) {
  for (const auto& c : testing_cases::read_unicode_cases(QUILLET_UNICODE_CASES)) {
    if (c.op == "lower") {
      EXPECT_EQ(unicode_lower(c.input).value(), c.expected) << c.line;
    } else if (c.op == "space") {
      EXPECT_EQ(is_unicode_white_space(c.code_point), c.expected == "1") << c.line;
    } else {
      EXPECT_EQ(trim_unicode_white_space(c.input), c.expected) << c.line;
    }
  }
}

std::string icu_lower(const std::string& text) { return unicode_lower(text).value(); }
std::string table_lower(const std::string& text) {
  std::string out;
  unicode::append_lower(text, out);
  return out;
}

TEST(UnicodeIcu, TheTablesAgreeOnEveryCodePoint) {
  // Each character alone, and around capital sigma on either side, which shows how it counts
  // for the final-sigma context (cased, case-ignorable or neither).
  const std::string sigma = "\xCE\xA3";
  int differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string one;
    base::append_utf8(one, c);
    const std::string texts[] = {one, "A" + one + sigma, "A" + sigma + one, one + sigma, "A" + one + "'" + sigma + "b"};
    for (const std::string& text : texts) {
      if (icu_lower(text) != table_lower(text) && ++differences < 20) {
        ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << testing::PrintToString(text);
      }
    }
    if (is_unicode_white_space(c) != unicode::is_white_space(c)) {
      ADD_FAILURE() << "white space U+" << std::hex << static_cast<std::uint32_t>(c);
    }
    const std::string padded = one + " x " + one;
    EXPECT_EQ(trim_unicode_white_space(padded), unicode::trim_white_space(padded));
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace quillet::storage
