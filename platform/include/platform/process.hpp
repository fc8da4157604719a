// Processes: starting a program from an argument vector (never through a shell), waiting for
// it or ending it, and facts about the current process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/descriptor.hpp"

namespace platform {

// A process id: a pid here, a Windows process id there.
using ProcessId = std::int64_t;

// A handle of ours the child gets as its handle number `slot` (3 and up; the standard streams
// are set by the other options). On Windows the number is the child's C runtime descriptor,
// passed in the runtime's block of inherited handles.
struct InheritedHandle {
  NativeHandle handle = invalid_handle;
  int slot = 0;
};

struct SpawnOptions {
  // Detach from our session and controlling terminal, so the child outlives a closed terminal.
  bool new_session = false;
  // A process group of its own, led by the child, so that end_process_group reaches its helpers.
  bool new_process_group = false;
  // stdin, stdout and stderr on the null device instead of ours.
  bool null_stdio = false;
  // Standard output into this descriptor of ours instead (after null_stdio).
  std::optional<NativeHandle> standard_output;
  // Whatever the child creates is private to the user (umask 077 on POSIX; on Windows what it
  // makes takes its folder's DACL, private where the folder is ours).
  bool private_files = false;
  // Standard error into this file instead (created private to the user, or truncated).
  std::optional<std::filesystem::path> error_log;
  // Passed on besides the standard streams; nothing else of ours reaches the child.
  std::vector<InheritedHandle> inherited;
  // The child's whole environment as "NAME=value" entries; absent = ours.
  std::optional<std::vector<std::string>> environment;
};

// Starts `program` (a path, not searched in PATH) with argv = {program, arguments...}.
// Returns the child's id, or the OS error text (also when the program cannot be executed).
tl::expected<ProcessId, std::string> spawn_process(const std::filesystem::path& program,
                                                   const std::vector<std::string>& arguments,
                                                   const SpawnOptions& options = {});

// Waits for a child to end and reaps it: its exit status, or 128 + the signal number that
// ended it (on Windows 137 for one that end_process_group ended, as for SIGKILL).
tl::expected<int, std::string> wait_process(ProcessId child);

// Waits up to `timeout` for a child to end without reaping it (so its id still names it and
// its group): true once it ended.
bool wait_process_end(ProcessId child, std::chrono::milliseconds timeout);

// Ends every process of the group the child leads (SpawnOptions::new_process_group) at once.
// On Windows the group is a job object, which also ends with us unless the child was detached
// (SpawnOptions::new_session, which on Windows also leaves any job that holds us).
void end_process_group(ProcessId leader);

// The program's own arguments (argv[0] first) in UTF-8: `argv` as given on POSIX; on Windows
// the UTF-16 command line read as CommandLineToArgvW reads it, since `argv` is in the ANSI code
// page there and loses what that page cannot hold.
std::vector<std::string> program_arguments(int argc, char** argv);

// The path of the running executable.
tl::expected<std::filesystem::path, std::string> current_executable_path();

ProcessId current_process_id();

// Whether we run with the system's full rights (root here).
bool running_as_superuser();

// Is the file there, a regular file, and may we run it.
bool is_executable_file(const std::filesystem::path& path);

// A write to a peer that has gone away must fail with an error rather than end the process.
void ignore_broken_pipe_signal();

}  // namespace platform
