// The wording of OS error texts; the descriptions come from the system's own file.
#include "base/os_error.hpp"

#include "os_error_system.hpp"

namespace base {

std::string os_error_text(int error_number) {
  return detail::os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error_text() { return os_error_text(detail::last_os_error_number()); }

}  // namespace base
