// Which implementation stands behind the desktop facilities in a program's run: the system's
// backend where this build has one for the session it finds, the models otherwise.
#pragma once

#include "platform/facilities.hpp"

namespace platform {

// Chooses and installs the facilities once, at the program's start; answers what it chose.
const Facilities& choose_facilities();

}  // namespace platform
