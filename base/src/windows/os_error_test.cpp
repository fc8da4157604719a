/*
 * Checks the text built for a Windows error code: the system's message first, kept on one line,
 * then the number in a fixed suffix, with a fallback for a code that has no message.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/os_error.hpp"

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  // The sizes are compared first because the unsigned subtraction would wrap for a text shorter
  // than its ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(OsError, SystemTextOnOneLineThenTheNumber) {
  for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}}) {
    const std::string text = base::os_error_text(static_cast<int>(code));
    SCOPED_TRACE(text);
    const std::string number = " (os error " + std::to_string(code) + ")";
    EXPECT_TRUE(ends_with(text, number));
    // The suffix alone would pass the check above; a longer text shows that something precedes it.
    EXPECT_GT(text.size(), number.size());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Unknown error"), std::string::npos);
  }
}

TEST(OsError, CodeWithoutAMessage) {
  // Bit 29 marks codes of applications, which the system has no text for.
  EXPECT_EQ(base::os_error_text(0x20001234), "Unknown error 536875572 (os error 536875572)");
}

TEST(OsError, LastErrorOfTheThread) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ends_with(base::last_os_error_text(), " (os error 5)"));
}

}  // namespace
