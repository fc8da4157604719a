// What each system's file (posix/, windows/) gives the OS error texts.
#pragma once

#include <string>

namespace base::detail {

// The system's description of an error number, without a number of its own.
std::string os_error_description(int error_number);

// The number of the calling thread's last failure.
int last_os_error_number();

}  // namespace base::detail
