/*
 * Pins the full error text, description and number, for two errno values.
 */
#include "base/os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

TEST(OsError, NamesTheNumber) {
  EXPECT_EQ(base::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(base::os_error_text(EACCES), "Permission denied (os error 13)");
}
