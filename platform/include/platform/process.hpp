// Processes: starting a program from an argument vector (never through a shell), waiting for
// it, and facts about the current process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct SpawnOptions {
  // Detach from our session and controlling terminal, so the child outlives a closed terminal.
  bool new_session = false;
  // stdin, stdout and stderr on /dev/null instead of ours.
  bool null_stdio = false;
  // The child's whole environment as "NAME=value" entries; absent = ours.
  std::optional<std::vector<std::string>> environment;
};

// Starts `program` (a path, not searched in PATH) with argv = {program, arguments...}.
// Returns the child's pid, or the OS error text (also when the program cannot be executed).
tl::expected<pid_t, std::string> spawn_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const SpawnOptions& options = {});

// Waits for a child to end: its exit status, or 128 + the signal number that ended it.
tl::expected<int, std::string> wait_process(pid_t pid);

// The path of the running executable.
tl::expected<std::filesystem::path, std::string> current_executable_path();

pid_t current_process_id();

// Writes to a peer that has gone away must fail with EPIPE rather than end the process.
void ignore_broken_pipe_signal();

}  // namespace platform
