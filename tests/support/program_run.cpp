// Spawning, waiting for and ending a program under test.
#include "support/program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace quillet::test_support {
namespace {

// Starts a program with posix_spawn, its output going to two files that out() and err() read
// afresh at each call, so a test can look while the program still runs. wait() and kill() reap the
// child and keep its result in status_, which tells the other methods that the pid is no longer
// theirs to use. running() polls through wait(), so it can reap too.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until the
// spawn; the closing null ends the array, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ProgramRun::ProgramRun(const std::string& binary, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::filesystem::path& output_folder,
                       const std::filesystem::path& working_directory) {
  static std::atomic<int> runs{0};
  out_ = output_folder / ("out-" + std::to_string(runs++));
  err_ = out_.string() + ".err";
  std::vector<std::string> argv_text{binary};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp_text = environment;
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(envp_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order added, so relative output paths are opened from the caller's
  // folder before the change of directory.
  if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ProgramRun::~ProgramRun() { kill(); }

std::optional<int> ProgramRun::wait(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A program ended by SIGTERM (15) gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after the poll, so a limit of zero still looks once, as running() needs.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ProgramRun::signal(int number) {
  // Once the child is reaped its number may belong to another process, so a stored status stops
  // the signal.
  if (pid_ > 0 && !status_) ::kill(pid_, number);
}

void ProgramRun::kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A signal caught by the test can interrupt the wait; without the retry the child could stay a
  // zombie.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = 128 + SIGKILL;
}

std::string ProgramRun::out() const { return read_text(out_); }
std::string ProgramRun::err() const { return read_text(err_); }

bool ProgramRun::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (out().find(text) != std::string::npos) return true;
    if (!running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace quillet::test_support
