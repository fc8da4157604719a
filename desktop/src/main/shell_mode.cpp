// The switches of the process arguments.
#include "main/shell_mode.hpp"

#include <mutex>

#include "island/island.hpp"
#include "main/host.hpp"
#include "storage/storage.hpp"

namespace quillet {
namespace {

// Keeps the process arguments under one mutex and derives the shell's switches from them. Until
// set_process_arguments has run, the list is empty and shell_mode reads it as a start without
// arguments. The switches are not cached: each call parses a fresh copy, so a later change of the
// arguments shows in the next call.
std::mutex g_mutex;
std::vector<std::string> g_arguments;

}  // namespace

ShellMode ShellMode::from_arguments(std::span<const std::string> arguments) {
  ShellMode mode;
  mode.sqlite_storage = storage::uses_sqlite_storage(arguments);
  mode.island = island::is_island_enabled(arguments);
  mode.motion = island::is_motion_enabled(arguments);
  mode.lifecycle = island::is_lifecycle_enabled(arguments);
  mode.poc03 = has_argument(arguments, "--poc-03");
  mode.poc04 = has_argument(arguments, "--poc-04");
  mode.poc06 = has_argument(arguments, "--poc-06");
  mode.standard_load = has_argument(arguments, "--standard-load");
  mode.agent_start = has_agent_start_argument(arguments);
  return mode;
}

void set_process_arguments(std::vector<std::string> arguments) {
  std::lock_guard lock(g_mutex);
  g_arguments = std::move(arguments);
}

// Returns a copy made under the lock, so callers can parse it without holding the mutex.
std::vector<std::string> process_arguments() {
  std::lock_guard lock(g_mutex);
  return g_arguments;
}

ShellMode shell_mode() {
  const auto arguments = process_arguments();
  return ShellMode::from_arguments(arguments);
}

}  // namespace quillet
