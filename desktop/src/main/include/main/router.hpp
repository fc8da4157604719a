// The command router: the framework's invoke handler for the program's own commands. It knows
// the routed names of the command table, reads each command's arguments, applies its window
// gate and the update guard, and runs its body on the runtime (async) or on the UI thread
// (sync and inline). It keeps no state of its own.
#pragma once

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace quillet {

// True when the name is a command of the program: the call is then answered exactly once
// (async commands later, from the runtime). False leaves the invoke untouched, and the
// framework answers that the command does not exist. Runs on the UI thread; async commands
// need the managed quillet::Runtime, guarded ones updates::Updates.
bool handle_invoke(const framework::AppHandle& app, framework::Invoke& invoke);

}  // namespace quillet
