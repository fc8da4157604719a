// The real `quillet` binary, started as a user would, without a browser (QUILLET_WEBVIEW=none):
// its fatal and failure exits, the agent client's early exit, a whole run ended by SIGTERM,
// and a second start handing over to the first.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/pipe.hpp"
#include "storage/test_fixtures.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of the program with its own environment, its output in files.
class ProgramRun {
 public:
  ProgramRun(const fs::path& folder, std::vector<std::string> arguments, std::vector<std::string> environment)
      : out_(folder / ("out-" + std::to_string(next_++))), err_(out_.string() + ".err") {
    std::vector<std::string> argv_text{QUILLET_BINARY};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) pid_ = -1;
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      (void)wait(5s);
    }
  }

  // The exit status (128 + signal when a signal ended it), or none within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = 20s) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }
  bool running() { return !wait(0ms); }
  void signal(int number) { ::kill(pid_, number); }

  std::string out() const { return read_text(out_); }
  std::string err() const { return read_text(err_); }

  // Waits (real time) until standard output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  static inline int next_ = 0;
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class QuilletProgram : public ::testing::Test {
 protected:
  fs::path local() const { return folder_.path() / "local"; }
  fs::path data_root() const { return local() / "Quillet" / "production"; }

  // A user's environment with the local application data folder in the test's folder.
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "LOCALAPPDATA=" + local().string(), "HOME=" + folder_.path().string(),
            "XDG_CONFIG_HOME=" + (folder_.path() / "config").string(), "QUILLET_WEBVIEW=none"};
  }

  quillet::storage::testing::TempDir folder_;
};

TEST_F(QuilletProgram, WithoutALocalApplicationDataFolderItStopsAndCreatesNothing) {
  const fs::path empty = folder_.path() / "empty";
  fs::create_directories(empty);
  ProgramRun run(folder_.path(), {}, {"PATH=/usr/bin:/bin", "QUILLET_WEBVIEW=none"});
  EXPECT_EQ(run.wait(), 101);
  EXPECT_NE(run.err().find("LOCALAPPDATA is required"), std::string::npos) << run.err();
  // Only the test's own output files are in the folder it ran in.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "empty" || name.starts_with("out-")) << name;
  }
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(QuilletProgram, TheAgentClientsStartEndsAtOnceWhileAnotherCopyHoldsTheLock) {
  auto held = agent::open_lock_file(data_root(), "agent-host.lock");
  ASSERT_TRUE(held) << held.error();
  ProgramRun run(folder_.path(), {"--agent-start"}, environment());
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.err(), "");
  EXPECT_EQ(run.out(), "");
  EXPECT_FALSE(fs::exists(data_root() / "logs" / "startup-error.txt"));
  EXPECT_FALSE(fs::exists(data_root() / "quillet.db"));
}

TEST_F(QuilletProgram, ASetupFailureIsReportedTwiceAndEndsWithStatusOne) {
  fs::create_directories(data_root());
  { std::ofstream(data_root() / "webview") << "a file where the web-view profile belongs"; }
  ProgramRun run(folder_.path(), {}, environment());
  EXPECT_EQ(run.wait(), 1);
  const std::string reported = read_text(data_root() / "logs" / "startup-error.txt");
  EXPECT_TRUE(reported.starts_with("Cannot create web view data directory: ")) << reported;
  EXPECT_EQ(run.err(), "Quillet startup failed: " + reported + "\n");
}

TEST_F(QuilletProgram, RunsInItsDataRootUntilTerminated) {
  ProgramRun run(folder_.path(), {}, environment());
  ASSERT_TRUE(run.wait_for_output("webview main ")) << run.err();
  EXPECT_TRUE(fs::exists(data_root() / "quillet.db"));
  EXPECT_TRUE(fs::exists(data_root() / "writer.lock"));
  EXPECT_TRUE(fs::is_directory(data_root() / "logs"));
  EXPECT_NE(run.out().find("index.html?window=main&poc=09&section=appearance#token="), std::string::npos);
  EXPECT_TRUE(run.running());
  // While it runs the agent host lock is held.
  EXPECT_FALSE(agent::open_lock_file(data_root(), "agent-host.lock"));

  // A second start hands over to it and ends before its own setup.
  ProgramRun second(folder_.path(), {}, environment());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.out(), "");
  EXPECT_TRUE(run.running());

  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.err(), "");
  EXPECT_TRUE(agent::open_lock_file(data_root(), "agent-host.lock"));
}

}  // namespace
