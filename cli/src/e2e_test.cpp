// The real quillet-cli binary: streams and exit statuses of help, version and usage errors,
// and the launch of the desktop program (a fake "quillet" beside a copy of the client).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

struct Ran {
  std::string out;
  std::string err;
  int status = -1;
};

// A started client whose output is read to its end.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    int err[2];
    // Close-on-exec matters for the launch test: without it the client would inherit spare copies
    // of the write ends and pass them to the desktop program, and the streams would stay open
    // after the client exits.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates on 1 and 2 do not carry the close-on-exec flag, so these are the write ends
    // the client keeps.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The first entry is the program path, as argv[0], and both arrays end in a null pointer. They
    // point into the caller's strings, which outlive the spawn call.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    // The parent's own write ends are closed next. While they stayed open, neither pipe would
    // report its end and finish() would run to its limit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  // Both streams must end within `limit`: a launched program that kept our output open would
  // hold them past it.
  Ran finish(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    Ran ran;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // poll skips a negative descriptor and clears its revents, so a stream that has ended can
      // keep its slot while the other is still read.
      pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      // A timeout or an interrupted call goes back to the top, where the time left is worked out
      // again.
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_ : err_;
        // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up, and
        // the read then returns 0 and ends the stream.
        if (fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
          ::close(fd);
          fd = -1;
        } else {
          (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(got));
        }
      }
    }
    const bool ended = out_ < 0 && err_ < 0;
    // The client is killed at the limit so that the waitpid below cannot block on it.
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    // The status stays -1 after a failed spawn, a timeout or death by signal, so it cannot be
    // mistaken for the 0 or 2 the tests expect.
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && ended && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
    for (int fd : {out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
    return ran;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Each test runs a copy of the client in its own temporary folder. The client looks for the
// desktop program beside itself, so a test decides whether one exists by what it puts in "bin".
class ClientBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "local");
    fs::copy_file(QUILLET_CLI_PATH, client());
  }

  fs::path client() const { return root_ / "bin" / "quillet-cli"; }
  fs::path data_root() const { return root_ / "local" / "Quillet" / "production"; }
  // This is the client's whole environment; nothing is inherited from the test runner, so its data
  // lands under the temporary folder.
  std::vector<std::string> env() const { return {"LOCALAPPDATA=" + (root_ / "local").string(), "PATH=/usr/bin:/bin"}; }

  Ran run(const std::vector<std::string>& args) { return Child(client(), args, env()).finish(); }

  ::test_support::TempFolder folder_{"cli-e2e"};
  // Must stay declared after folder_, since members are initialised in order and this one reads
  // its path.
  fs::path root_ = folder_.path();
};

TEST_F(ClientBinary, NoArgumentPrintsRootHelpOnStandardError) {
  const Ran ran = run({});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(ran.err.rfind("Quillet local notes. JSON on stdout; no UI for ordinary commands.\n\nUsage: quillet-cli "
                          "[OPTIONS] <COMMAND>\n",
                          0),
            0u)
      << ran.err;
  // Redirected output is plain.
  EXPECT_EQ(ran.err.find('\x1b'), std::string::npos);
}

TEST_F(ClientBinary, VersionAndHelpOnStandardOutput) {
  Ran ran = run({"--version"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "quillet-cli " + std::string(base::client_version) + "\n");
  EXPECT_EQ(ran.err, "");
  ran = run({"help", "list"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out.rfind("Usage: quillet-cli list [OPTIONS]\n", 0), 0u) << ran.out;
}

TEST_F(ClientBinary, UsageErrorOnStandardErrorWithNothingOnStandardOutput) {
  // 0 is the value just below the accepted range of 1 to 100.
  const Ran ran = run({"list", "--limit", "0"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "error: invalid value '0' for '--limit <LIMIT>': 0 is not in 1..=100\n\n"
            "Usage: quillet-cli list [OPTIONS]\n\nFor more information, try '--help'.\n");
}

TEST_F(ClientBinary, ClientFailurePrintsOneJsonLine) {
  const Ran ran = run({"result"});
  EXPECT_EQ(ran.status, 2);
  // A failure the client finds itself is still an answer: it goes to standard output as JSON,
  // unlike the usage errors above.
  EXPECT_EQ(ran.err, "");
  EXPECT_NE(ran.out.find(R"(,"instanceId":"","expiresAt":0,"state":"notApplied","data":null,"error":{"category":)"
                         R"("invalidInput","message":"result requires original --request-id, --instance and --expires-at"}})"
                         "\n"),
            std::string::npos)
      << ran.out;
}

TEST_F(ClientBinary, MissingDesktopProgramFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const Ran ran = run({"status"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ran.status, 2);
  // This is the launch error's own text, not the timed-out one, which shows that the connect loop
  // stopped at the failed launch.
  EXPECT_NE(ran.out.find(R"x("error":{"category":"unavailable","message":"No such file or directory (os error 2)"}})x"),
            std::string::npos)
      << ran.out;
}

TEST_F(ClientBinary, ThreeClientsAtOnceLaunchOneDesktopProgram) {
  fs::copy_file(FAKE_DESKTOP_PATH, root_ / "bin" / "quillet");
  std::vector<Child> clients;
  // All three are started before any is waited for, so they compete for the launch lock. Their
  // output waits in the pipes until their turn in the next loop.
  for (int i = 0; i < 3; ++i) clients.emplace_back(client(), std::vector<std::string>{"status"}, env());
  for (auto& child : clients) {
    const Ran ran = child.finish(std::chrono::seconds(8));
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(R"(,"instanceId":"fake-desktop",)"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(R"("state":"read","data":{"text":"served\n"},"error":null})"), std::string::npos);
  }
  // A fourth client, run while the fake should still be serving. The launch count is read after
  // it, so a second launch by this client would show up too.
  const Ran text = run({"read", "p", "--format", "text"});
  EXPECT_EQ(text.out, "served\n");
  EXPECT_EQ(text.status, 0);

  std::ifstream launches(data_root() / "launches.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(launches, line);) lines.push_back(line);
  // The test expects one line per launch, so a single "--agent-start" means that one of the
  // clients launched and the rest connected to its program.
  EXPECT_EQ(lines, std::vector<std::string>{"--agent-start"});
  pid_t host = 0;
  std::ifstream(data_root() / "host.pid") >> host;
  // `host` stays 0 when the file is missing, and kill with pid 0 would signal the test's own
  // process group.
  if (host > 0) ::kill(host, SIGTERM);
  // Its files in the shared socket folder.
  std::string socket;
  std::getline(std::ifstream(data_root() / "socket.path"), socket);
  // The path is empty when the file could not be read. The error code overloads keep a file that
  // cannot be removed from throwing.
  if (!socket.empty()) {
    std::error_code ignored;
    fs::remove(socket, ignored);
    fs::remove(socket + ".lock", ignored);
  }
}

}  // namespace
