// posix_spawn-based process start, waiting and ending, and the current-process facts.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/os_error.hpp"
#include "io_error.hpp"

extern char** environ;

namespace platform {
namespace {

// Frees the spawn attribute objects on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

tl::expected<ProcessId, std::string> spawn_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const SpawnOptions& options) {
  SpawnSetup setup;
  if (const int error = posix_spawn_file_actions_init(&setup.actions); error != 0) return os_error(error);
  setup.actions_ready = true;
  if (const int error = posix_spawnattr_init(&setup.attributes); error != 0) return os_error(error);
  setup.attributes_ready = true;

  // Inherited descriptors are ours above the child's slots (pipes from create_pipe are), so
  // moving one into its slot never overwrites another still to be moved.
  int first_unused = 3;
  for (const InheritedHandle& passed : options.inherited) {
    if (passed.slot < 3 || passed.handle < 0) return os_error(EBADF);
    if (const int error = posix_spawn_file_actions_adddup2(&setup.actions, passed.handle, passed.slot); error != 0)
      return os_error(error);
    first_unused = std::max(first_unused, passed.slot + 1);
  }
  if (options.null_stdio) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (const int error = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", flags, 0); error != 0)
        return os_error(error);
    }
  }
  if (options.standard_output) {
    if (const int error = posix_spawn_file_actions_adddup2(&setup.actions, *options.standard_output, STDOUT_FILENO);
        error != 0)
      return os_error(error);
  }
  const std::string error_log = options.error_log ? options.error_log->string() : std::string();
  if (options.error_log) {
    if (const int error = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, error_log.c_str(),
                                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        error != 0)
      return os_error(error);
  }
  // Only the standard and inherited descriptors pass on: sockets made by libraries that do not
  // ask for close-on-exec (Asio's listeners and accepted connections) must not outlive us there.
  if (const int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_unused); error != 0)
    return os_error(error);
  // Our ignored SIGPIPE and any blocked signals would otherwise pass on to the program.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (const int error = posix_spawnattr_setpgroup(&setup.attributes, 0); error != 0) return os_error(error);
  }
  if (const int error = posix_spawnattr_setsigdefault(&setup.attributes, &default_signals); error != 0)
    return os_error(error);
  if (const int error = posix_spawnattr_setsigmask(&setup.attributes, &no_signals); error != 0)
    return os_error(error);
  if (const int error = posix_spawnattr_setflags(&setup.attributes, flags); error != 0) return os_error(error);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (options.environment) {
    envp.reserve(options.environment->size() + 1);
    for (const auto& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  // posix_spawn has no umask of its own: the child inherits ours for this instant (a file another
  // thread makes meanwhile is only the more private for it).
  const mode_t umask_before = options.private_files ? ::umask(077) : 0;
  const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                options.environment ? envp.data() : environ);
  if (options.private_files) ::umask(umask_before);
  if (error != 0) return os_error(error);
  return pid;
}

tl::expected<int, std::string> wait_process(ProcessId child) {
  const auto pid = static_cast<pid_t>(child);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

tl::expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return os_error(error.value());
  return path;
}

bool wait_process_end(ProcessId child, std::chrono::milliseconds timeout) {
  constexpr auto step = std::chrono::milliseconds(20);
  const auto pid = static_cast<pid_t>(child);
  for (auto waited = std::chrono::milliseconds(0);; waited += step) {
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped: its pid cannot be reused while we still use it.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (waited >= timeout) return false;
    std::this_thread::sleep_for(step);
  }
}

void end_process_group(ProcessId leader) {
  if (leader > 0) ::kill(-static_cast<pid_t>(leader), SIGKILL);
}

ProcessId current_process_id() { return ::getpid(); }

bool running_as_superuser() { return ::geteuid() == 0; }

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
