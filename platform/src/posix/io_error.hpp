// A failed call's errno as the platform's IoError, or as the error of a tl::expected answering
// the error text; private to the POSIX sources.
#pragma once

#include <cerrno>
#include <string>

#include <tl/expected.hpp>

#include "base/os_error.hpp"
#include "platform/descriptor.hpp"

namespace platform {

inline tl::unexpected<std::string> os_error(int error) { return tl::unexpected(base::os_error_text(error)); }

inline IoError io_error(int error) {
  return IoError{error == EAGAIN || error == EWOULDBLOCK, error == ECONNRESET, base::os_error_text(error)};
}

}  // namespace platform
