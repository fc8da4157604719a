// What one client run takes from outside: environment, clock, waits, peer identity and the
// start of the desktop program. Tests replace them; the defaults are the real ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "base/clock.hpp"
#include "platform/environment.hpp"
#include "platform/local_socket.hpp"

namespace cli {

struct ClientServices {
  platform::EnvironmentLookup environment = platform::get_environment;
  const base::Clock* clock = &base::system_clock();
  // A pause between connection attempts (a test on a manual clock advances it instead).
  std::function<void(std::chrono::milliseconds)> sleep;
  const platform::IdentitySource* identity = &platform::system_identity();
  // Starts the desktop program in its agent mode; the OS error text on failure.
  std::function<tl::expected<void, std::string>()> launch_desktop;
  // Current directory for relative paths is the process's own.
};

// The real services: system clock, thread sleep, the sibling "quillet" launched.
ClientServices system_services();

}  // namespace cli
