// A transfer's errno as the platform's IoError; private to the POSIX sources.
#pragma once

#include <cerrno>

#include "base/os_error.hpp"
#include "platform/descriptor.hpp"

namespace platform {

inline IoError io_error(int error) {
  return IoError{error == EAGAIN || error == EWOULDBLOCK, error == ECONNRESET, base::os_error_text(error)};
}

}  // namespace platform
