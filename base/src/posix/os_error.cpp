// OS error descriptions on POSIX: errno numbers, strerror texts.
#include <cerrno>
#include <cstring>

#include "../os_error_system.hpp"

namespace base::detail {

std::string os_error_description(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

int last_os_error_number() { return errno; }

}  // namespace base::detail
