// posix_spawn-based process start and the current-process facts.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

// Starts a program with posix_spawn and later collects its result, giving failures back as OS
// error texts. spawn_process collects descriptor and signal settings in a SpawnSetup, builds the
// null-terminated argument and environment arrays, and returns the new pid. The caller owns that
// pid and hands it to wait_process once, which reaps the child and folds its status into one int.
extern char** environ;

namespace platform {
namespace {

tl::unexpected<std::string> os_error(int error_number) { return tl::unexpected(base::os_error_text(error_number)); }

// Frees the spawn attribute objects on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  // Each flag is set only after its init call succeeded, so an early return never destroys an
  // uninitialised object.
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

tl::expected<pid_t, std::string> spawn_process(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const SpawnOptions& options) {
  SpawnSetup setup;
  if (const int error = posix_spawn_file_actions_init(&setup.actions); error != 0) return os_error(error);
  setup.actions_ready = true;
  if (const int error = posix_spawnattr_init(&setup.attributes); error != 0) return os_error(error);
  setup.attributes_ready = true;

  if (options.null_stdio) {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (const int error = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", flags, 0); error != 0)
        return os_error(error);
    }
  }
  // Only the three standard descriptors pass on: sockets made by libraries that do not ask for
  // close-on-exec (Asio's listeners and accepted connections) must not outlive us in the child.
  if (const int error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); error != 0) return os_error(error);
  // Our ignored SIGPIPE and any blocked signals would otherwise pass on to the program.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  // An ignored disposition survives exec, so without this reset the program would see EPIPE errors
  // instead of being ended by the signal.
  sigaddset(&default_signals, SIGPIPE);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  // The signal sets stored in the attributes take effect only when these flags are set too.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (const int error = posix_spawnattr_setsigdefault(&setup.attributes, &default_signals); error != 0)
    return os_error(error);
  if (const int error = posix_spawnattr_setsigmask(&setup.attributes, &no_signals); error != 0)
    return os_error(error);
  if (const int error = posix_spawnattr_setflags(&setup.attributes, flags); error != 0) return os_error(error);

  std::vector<char*> argv;
  // Two slots beyond the arguments: the program path in front and the closing null. Three
  // arguments need five.
  argv.reserve(arguments.size() + 2);
  // The array only borrows the strings' storage, which stays put until posix_spawn returns.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  // A given environment replaces ours entirely, even when it is empty; without one the child gets
  // environ.
  if (options.environment) {
    envp.reserve(options.environment->size() + 1);
    for (const auto& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  // The program is used as a path, with no PATH search, and the error is the return value rather
  // than errno.
  const int error = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                options.environment ? envp.data() : environ);
  if (error != 0) return os_error(error);
  return pid;
}

tl::expected<int, std::string> wait_process(pid_t pid) {
  int status = 0;
  // A signal handled here can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return os_error(errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // This follows the shell convention: a child ended by SIGKILL (9) gives 137, which an ordinary
  // exit with code 137 would also give.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

tl::expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return os_error(error.value());
  return path;
}

pid_t current_process_id() { return ::getpid(); }

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
