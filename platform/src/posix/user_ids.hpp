// Between the system's uids and the platform's user ids (the decimal uid); private to the POSIX
// sources and their tests.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/identity.hpp"

namespace platform {

inline UserId user_id_of(uid_t uid) { return UserId(std::to_string(uid)); }

}  // namespace platform
