// Child modes of the test binary. A test runs this binary again with QUILLET_PLATFORM_CHILD set;
// the child does its one job before GoogleTest starts and exits with a status the parent reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/lock_file.hpp"
#include "test_support.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace platform::test {
namespace {

constexpr std::string_view kModeVariable = "QUILLET_PLATFORM_CHILD";

// Compares device numbers, not paths, so a descriptor counts however it was opened. A closed one
// fails fstat and gives false.
bool is_dev_null(int fd) {
  struct stat target {}, null_device {};
  return ::fstat(fd, &target) == 0 && ::stat("/dev/null", &null_device) == 0 && S_ISCHR(target.st_mode) &&
         target.st_rdev == null_device.st_rdev;
}

// Writes "<session leader><stdio on /dev/null><SIGPIPE default>" as 0|1 each, then
// /proc/self/cmdline.
int report(const std::string& file) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  const bool leader = ::getsid(0) == ::getpid();
  const bool null_stdio = is_dev_null(0) && is_dev_null(1) && is_dev_null(2);
  // A null new action only reads the current disposition and changes nothing.
  struct sigaction pipe_action {};
  const bool pipe_default = ::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_DFL;
  std::ofstream out(file, std::ios::binary);
  out << (leader ? '1' : '0') << (null_stdio ? '1' : '0') << (pipe_default ? '1' : '0') << args;
  return out.good() ? 0 : 2;
}

// Returns only when the variable is unset; every mode ends the process.
bool run_child_mode_if_asked() {
  const char* value = std::getenv(std::string(kModeVariable).c_str());
  if (value == nullptr) return false;
  const std::string_view mode = value;
  if (mode.starts_with("lock:")) {
    const auto lock = LockFile::acquire(std::string(mode.substr(5)));
    std::_Exit(lock ? 0 : 1);
  }
  if (mode == "pause") {
    // pause() returns after a handled signal, so the loop keeps the child alive until a signal
    // ends it.
    for (;;) ::pause();
  }
  // _Exit flushes no streams; the report's file is written out because its stream closes when
  // report() returns.
  if (mode.starts_with("report:")) std::_Exit(report(std::string(mode.substr(7))));
  // An unknown mode must not return, or the child would run the whole test suite.
  std::_Exit(99);
}

// Initialised before main, which is what puts the child's job ahead of GoogleTest.
[[maybe_unused]] const bool kChildModeHandled = run_child_mode_if_asked();

}  // namespace

std::vector<std::string> environment_with(const std::string& entry) {
  std::vector<std::string> environment;
  for (char** item = environ; *item != nullptr; ++item) {
    // An inherited entry is dropped so that getenv in the child cannot find an older mode first.
    // The "=" keeps variables whose names merely begin the same way.
    if (!std::string_view(*item).starts_with(std::string(kModeVariable) + "=")) environment.emplace_back(*item);
  }
  environment.push_back(std::string(kModeVariable) + "=" + entry);
  return environment;
}

// A mode_entry of "lock:/tmp/a" makes the child try to lock /tmp/a. Any environment the caller put
// in options is replaced; the other options pass through.
tl::expected<ProcessId, std::string> spawn_self(const std::string& mode_entry, const std::vector<std::string>& arguments,
                                            SpawnOptions options) {
  auto self = current_executable_path();
  if (!self) return tl::unexpected(self.error());
  options.environment = environment_with(mode_entry);
  return spawn_process(*self, arguments, options);
}

}  // namespace platform::test
