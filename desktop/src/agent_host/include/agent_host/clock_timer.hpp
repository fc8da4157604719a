// The host's names for the clock-driven deadlines, parking and sleeps of base.
#pragma once

#include "base/clock_timer.hpp"

namespace quillet::agent_host {

using base::Deadline;
using base::now_unix_millis;
using base::Park;
using base::sleep_for;

}  // namespace quillet::agent_host
