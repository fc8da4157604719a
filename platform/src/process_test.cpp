// Process start: the argument vector reaches the child unchanged, the session and stdio options
// take effect, and failures come back as OS error texts.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "contract_cases.hpp"
#include "platform/files.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using namespace std::string_literals;

// Checks process start from the child's side: a started program reports what it received through a
// file, a pipe or its exit status, and the test compares that with what was asked for. Each test
// that starts a child also waits for it, so none is left unreaped when the assertions pass. The
// descriptor tests use small shell probes that look in /proc/self/fd, and the group test separates
// seeing a process end from reaping it.
TEST(Process, ArgumentsPassVerbatimAndSignalsStartDefault) {
  // Our own ignored SIGPIPE must not reach the child.
  ignore_broken_pipe_signal();
  test::TempDir dir;
  const auto report = dir.path() / "report";
  // Spaces, a variable, a command separator, an empty string and an option-like word would each
  // change if the vector were joined and split again or read by a shell.
  std::vector<std::string> arguments = {"a b", "$HOME", "; exit 7", "", "--agent-start"};
  arguments.insert(arguments.end(), test::hostile_arguments.begin(), test::hostile_arguments.end());
  auto pid = test::spawn_self("report:" + report.string(), arguments);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_process(*pid), 0);

  const auto content = read_file(report);
  ASSERT_TRUE(content);
  const auto self = current_executable_path();
  ASSERT_TRUE(self);
  // In the report a NUL ends each argument, so an empty one still shows up as a lone NUL and the
  // boundaries stay visible.
  std::string expected_args = self->string() + '\0';
  for (const auto& argument : arguments) expected_args += argument + '\0';
  // The arguments start at offset 3, after single-character flags; the first two are the session
  // and stdio flags that the next test reads.
  EXPECT_EQ(content->substr(3), expected_args);
  EXPECT_EQ(content->at(2), '1');
}

TEST(Process, SessionAndStdioOptions) {
  struct Case {
    bool new_session;
    bool null_stdio;
    std::string flags;  // session leader, stdio on /dev/null
  };
  // The last case expects one character only, since its stdio flag depends on the test runner.
  const Case cases[] = {{true, true, "11"}, {false, true, "01"}, {true, false, "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    test::TempDir dir;
    const auto report = dir.path() / "report";
    SpawnOptions options;
    options.new_session = c.new_session;
    options.null_stdio = c.null_stdio;
    auto pid = test::spawn_self("report:" + report.string(), {}, options);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(wait_process(*pid), 0);
    const auto content = read_file(report);
    ASSERT_TRUE(content);
    // Without null_stdio the child shares our stdio, whatever that is under the test runner.
    EXPECT_EQ(content->substr(0, c.flags.size()), c.flags);
  }
}

TEST(Process, OnlyTheStandardDescriptorsPassOn) {
  // A descriptor without close-on-exec, as libraries leave their sockets.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The probe exits with 0 only if the pipe's number is absent and descriptor 2 is present. The
  // second half keeps the test from passing just because /proc could not be read.
  const std::string probe = "[ ! -e /proc/self/fd/" + std::to_string(ends[0]) + " ] && [ -e /proc/self/fd/2 ]";
  auto pid = spawn_process("/bin/sh", {"-c", probe});
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_process(*pid), 0);
}

TEST(Process, InheritedPipesErrorLogAndProcessGroup) {
  test::TempDir dir;
  auto to_child = create_pipe();
  auto from_child = create_pipe();
  ASSERT_TRUE(to_child && from_child);
  SpawnOptions options;
  options.new_process_group = true;
  options.null_stdio = true;
  options.error_log = dir.path() / "error.log";
  // Each pair maps one of our descriptors to the number the child sees: it reads from 3 and writes
  // to 4.
  options.inherited = {{to_child->read_end.get(), 3}, {from_child->write_end.get(), 4}};
  // Echoes a line from 3 to 4 with its process group and pid, and writes to standard error.
  const std::string script = R"(read line <&3; echo "$line $(cut -d' ' -f5 /proc/$$/stat) $$" >&4; echo oops >&2)";
  auto pid = spawn_process("/bin/sh", {"-c", script}, options);
  ASSERT_TRUE(pid) << pid.error();
  // Our copies of the child's ends have to go. While we held the write end of from_child, the read
  // loop below would never reach end of file.
  to_child->read_end.reset();
  from_child->write_end.reset();
  ASSERT_TRUE(write_all(to_child->write_end.get(), "hello\n"));
  to_child->write_end.reset();
  std::string answer;
  char chunk[256];
  // One read may return only part of the answer, so the pieces are joined until a read gives 0 or
  // an error.
  for (auto got = read_some(from_child->read_end.get(), chunk, sizeof chunk); got && *got > 0;
       got = read_some(from_child->read_end.get(), chunk, sizeof chunk)) {
    answer.append(chunk, *got);
  }
  EXPECT_EQ(wait_process(*pid), 0);
  // Field 5 of /proc/PID/stat is the process group. A child with pid 1234 that leads its group
  // answers "hello 1234 1234".
  EXPECT_EQ(answer, "hello " + std::to_string(*pid) + " " + std::to_string(*pid) + "\n") << "leads its own group";
  EXPECT_EQ(read_file(dir.path() / "error.log"), "oops\n");
  EXPECT_EQ(status_follow(dir.path() / "error.log")->mode, 0600u);
}

TEST(Process, AnAdoptedInheritedHandleWorksAndStaysWithUs) {
  auto pipe = create_pipe();
  ASSERT_TRUE(pipe);
  // A number as a parent hands it over: open across exec.
  const int given = ::dup(pipe->write_end.get());
  ASSERT_GE(given, 0);
  auto adopted = adopt_inherited(given);
  ASSERT_TRUE(adopted) << adopted.error();
  EXPECT_FALSE(adopt_inherited(given)) << "the number is free once taken over";
  // The test is inverted here: finding the descriptor in the child gives exit status 1, and its
  // absence gives 0.
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(adopted->get()) + " ] && exit 1; exit 0";
  auto pid = spawn_process("/bin/sh", {"-c", probe});
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_process(*pid), 0) << "a started program does not get it";
  // The byte coming out of the original pipe's read end shows that the adopted handle still refers
  // to that pipe.
  ASSERT_TRUE(write_all(adopted->get(), "x"));
  char got = 0;
  EXPECT_EQ(read_some(pipe->read_end.get(), &got, 1), 1u);
  EXPECT_EQ(got, 'x');
}

TEST(Process, EndedGroupIsSeenBeforeItIsReaped) {
  SpawnOptions options;
  options.new_process_group = true;
  auto pid = test::spawn_self("pause", {}, options);
  ASSERT_TRUE(pid) << pid.error();
  // A zero timeout only asks for the present state, and the child is still running.
  EXPECT_FALSE(wait_process_end(*pid, std::chrono::milliseconds(0)));
  end_process_group(*pid);
  EXPECT_TRUE(wait_process_end(*pid, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_process_end(*pid, std::chrono::milliseconds(0))) << "still there to be reaped";
  // Only this call reaps the child. SIGKILL is 9, so the expected value is 137.
  EXPECT_EQ(wait_process(*pid), 128 + SIGKILL);
}

TEST(Process, ExitStatusAndFailures) {
  auto pid = test::spawn_self("unknown-mode");
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_process(*pid), 99);

  // A program that cannot be executed is reported by the spawn itself, not by a child that exits
  // with an error status.
  EXPECT_EQ(spawn_process("/nonexistent/quillet", {"--agent-start"}),
            tl::unexpected("No such file or directory (os error 2)"s));
  // This pid was already reaped above, so there is no child left to wait for.
  EXPECT_EQ(wait_process(*pid), tl::unexpected("No child processes (os error 10)"s));
}

TEST(Process, CurrentProcessFacts) {
  const auto self = current_executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute());
  EXPECT_TRUE(status_follow(*self)->is_regular_file());
  EXPECT_EQ(current_process_id(), ::getpid());
}

}  // namespace
}  // namespace platform
