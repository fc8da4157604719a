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

// The real pause, and the real start of the sibling "quillet" in its agent mode.
void sleep_for(std::chrono::milliseconds pause);
tl::expected<void, std::string> launch_sibling_desktop_program();

struct ClientServices {
  platform::EnvironmentLookup environment = platform::get_environment;
  const base::Clock* clock = &base::system_clock();
  // A pause between connection attempts (a test on a manual clock advances it instead).
  std::function<void(std::chrono::milliseconds)> sleep = sleep_for;
  const platform::IdentitySource* identity = &platform::system_identity();
  // Starts the desktop program in its agent mode; the OS error text on failure.
  std::function<tl::expected<void, std::string>()> launch_desktop = launch_sibling_desktop_program;
};

}  // namespace cli
