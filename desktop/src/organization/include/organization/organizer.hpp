// What the shell uses of the organizer, in its least form until page organization lands: the
// managed state with the request mutex that the settings opener also holds.
#pragma once

#include "base/semaphore.hpp"

namespace quillet::organizer {

// Managed state: registered at start-up with no pending request.
class Organizer {
 public:
  // Held by one organization request at a time, and by the settings opener while it opens or
  // navigates the settings window.
  base::FifoLock request_mutex;
};

}  // namespace quillet::organizer
