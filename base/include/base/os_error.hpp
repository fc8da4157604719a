// Operating-system error texts, worded the same way in both programs.
#pragma once

#include <string>

namespace base {

// "strerror(e) (os error e)".
std::string os_error_text(int error_number);

// The text for the current errno.
std::string last_os_error_text();

}  // namespace base
