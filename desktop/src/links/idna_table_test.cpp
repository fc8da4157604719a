// The generated tables against the committed cases; the ICU build answers the same cases
// through ICU (idna_icu_test.cpp), so both builds turn them to ASCII alike.
#include "links/idna_table.hpp"

#include <gtest/gtest.h>

#include "idna_cases.hpp"

namespace quillet::links {
namespace {

TEST(IdnaTable, AnswersTheCommittedCases) {
  const auto cases = testing_cases::read_idna_cases(QUILLET_IDNA_CASES);
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    EXPECT_EQ(idna_table::to_ascii(c.input).value_or("fail"), c.expected) << c.hex;
  }
}

}  // namespace
}  // namespace quillet::links
