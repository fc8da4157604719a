// The models behind every desktop facility, as one set: what tests and the headless run put in
// place of a system's backend. Each model keeps the state the system's calls would set and the
// verbs with which a test plays the user and other programs; the accessors here reach the
// installed model for those verbs.
#pragma once

#include "platform/facilities.hpp"

namespace platform {

// The process's models as facilities (made on first use, living for the process).
Facilities model_facilities();

// Installs model_facilities(); a test binary's start does this before any test runs.
void install_models();

}  // namespace platform
