// Processes on Windows: the command line read back by CommandLineToArgvW and the C runtime,
// exactly the named handles passed on, exit codes, waiting, ending a group, and a group that
// ends with its parent.
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

#include "../contract_cases.hpp"
#include "../test_support.hpp"
#include "command_line.hpp"
#include "platform/files.hpp"
#include "system.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Spawn options with the standard streams on the null device, and whatever `more` sets.
SpawnOptions quiet(const std::function<void(SpawnOptions&)>& more = {}) {
  SpawnOptions options;
  options.null_stdio = true;
  // Calling an empty std::function throws, so the default is skipped. `more` runs after null_stdio
  // is set and can override it.
  if (more) more(options);
  return options;
}

using test::hostile_arguments;

TEST(Process, CommandLinesReadBackAsTheArgumentVector) {
  for (const std::string& argument : hostile_arguments) {
    // The plain "next" after each hostile argument shows quoting that leaks: a quote left open or
    // a stray backslash changes the count or the third element, not just the argument under test.
    auto line = windows::command_line(L"C:\\Program Files\\q\\quillet.exe", {argument, "next"});
    ASSERT_TRUE(line);
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(line->c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    // This must stop the test on failure, since the lines below index up to parsed[2].
    ASSERT_EQ(count, 3) << argument;
    EXPECT_EQ(windows::to_utf8(parsed[0]), "C:\\Program Files\\q\\quillet.exe");
    EXPECT_EQ(windows::to_utf8(parsed[1]), argument);
    EXPECT_EQ(windows::to_utf8(parsed[2]), "next");
    ::LocalFree(parsed);
  }
  // The first item of a command line has no escape for a quote, so a program path holding one must
  // be refused.
  EXPECT_FALSE(windows::command_line(L"C:\\a\"b.exe", {}));
  // The explicit length 3 keeps the NUL inside the string; a command line ends at its first NUL,
  // so everything after "a" would be lost.
  EXPECT_FALSE(windows::command_line(L"C:\\a.exe", {std::string("a\0b", 3)}));
  // CreateProcessW takes at most 32,767 characters, so 40,000 must fail here and not be cut short.
  EXPECT_FALSE(windows::command_line(L"C:\\a.exe", {std::string(40000, 'x')}));
}

TEST(Process, AChildGetsTheArgumentsAsGivenBothWays) {
  test::TempDir dir;
  const fs::path report = dir.path() / "arguments";
  // The child writes what it received to `report`: the arguments one way, the marker
  // "--runtime--", then the same arguments as the C runtime split them.
  auto child = test::spawn_self("arguments:" + windows::to_utf8(report.native()), hostile_arguments,
                                quiet());
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_process(*child), 0);
  const auto text = read_file(report);
  ASSERT_TRUE(text) << text.error();
  // The first match is taken as the border, so no hostile argument may contain the marker. The 11
  // added further down is the marker's length.
  const std::size_t middle = text->find("--runtime--");
  ASSERT_NE(middle, std::string::npos);
  const std::vector<std::string>& expected = hostile_arguments;
  std::string joined;
  // Ending each argument with a NUL keeps empty ones and their borders visible: "a" and "" become
  // "a\0\0", which differs from "a" alone.
  for (const std::string& argument : expected) joined += argument + '\0';
  EXPECT_EQ(text->substr(0, middle), joined);
  // The C runtime reads the line in the ANSI code page: its ASCII arguments must match too.
  const std::string runtime = text->substr(middle + 11);
  std::vector<std::string> runtime_parts;
  // Undoes the joining: "a\0\0" gives "a" and then "". It relies on a NUL after every part, the
  // last included.
  for (std::size_t start = 0; start < runtime.size();) {
    const std::size_t end = runtime.find('\0', start);
    runtime_parts.push_back(runtime.substr(start, end - start));
    start = end + 1;
  }
  // The count must match even where non-ASCII text may not, and the loop below indexes both
  // vectors with the same `i`.
  ASSERT_EQ(runtime_parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool ascii_only =
        std::all_of(expected[i].begin(), expected[i].end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii_only) {
      EXPECT_EQ(runtime_parts[i], expected[i]) << i;
    }
  }
}

TEST(Process, ExitCodesWaitingAndEndingAGroup) {
  auto exiting = test::spawn_self("exit:42", {}, quiet());
  ASSERT_TRUE(exiting) << exiting.error();
  // wait_process_end only reports that the process has ended and leaves the exit code to be
  // collected, so it can be asked again, here with a timeout of zero.
  EXPECT_TRUE(wait_process_end(*exiting, std::chrono::seconds(20)));
  EXPECT_TRUE(wait_process_end(*exiting, std::chrono::milliseconds(0))) << "still known until waited for";
  // wait_process collects the code and forgets the process, which is why the second call has to
  // fail.
  EXPECT_EQ(wait_process(*exiting), 42);
  EXPECT_FALSE(wait_process(*exiting)) << "waited for once";

  // The child gets a group of its own, which is what end_process_group below acts on.
  auto paused = test::spawn_self("pause", {}, quiet([](SpawnOptions& o) { o.new_process_group = true; }));
  ASSERT_TRUE(paused) << paused.error();
  // False here means the 50 ms ran out with the child still running, which proves that the later
  // end comes from end_process_group.
  EXPECT_FALSE(wait_process_end(*paused, std::chrono::milliseconds(50)));
  end_process_group(*paused);
  EXPECT_TRUE(wait_process_end(*paused, std::chrono::seconds(20)));
  // 137 is the code a shell reports for a process killed by signal 9, so callers can read a forced
  // end the same way on each platform.
  EXPECT_EQ(wait_process(*paused), 128 + 9);

  // The folder itself is missing, hence "path not found" and not "file not found".
  EXPECT_EQ(spawn_process("C:\\no\\such\\program.exe", {}), tl::unexpected(base::os_error_text(ERROR_PATH_NOT_FOUND)));
  // CON can name the console device in whatever folder it appears, so the test asks only for a
  // failure and not for a certain error.
  EXPECT_FALSE(spawn_process("C:\\no\\such\\CON", {}));
  // Batch files would run in cmd.exe, whose own reading of the line quoting cannot guard.
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "run.cmd", "@echo off\r\nexit 7\r\n"));
  // The second spelling checks that the extension is compared without regard to case.
  ASSERT_TRUE(write_file_atomic(dir.path() / "run.BAT", "@echo off\r\nexit 7\r\n"));
  for (const char* script : {"run.cmd", "run.BAT"}) {
    // Both scripts exist, so the error comes from their kind. In cmd.exe the "&" would start a
    // second command.
    EXPECT_EQ(spawn_process(dir.path() / script, {"&calc"}), tl::unexpected(base::os_error_text(ERROR_BAD_EXE_FORMAT)))
        << script;
  }
}

TEST(Process, OnlyTheNamedHandlesPassOn) {
  auto pipe = create_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  test::TempDir dir;
  const fs::path log = dir.path() / "error.log";
  auto child = test::spawn_self("write-slot-3", {}, quiet([&](SpawnOptions& o) {
                                  // Each pair is a handle of ours and the slot number under which
                                  // the child finds it.
                                  o.inherited = {{pipe->write_end.get(), 3}};
                                  o.error_log = log;
                                }));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(wait_process(*child), 0);
  EXPECT_EQ(read_file(log), "to the log");
  // Our copy of the write end must go first; while it is open, reading from a pipe the child never
  // wrote to would block instead of reporting the end.
  pipe->write_end.reset();
  char bytes[16];
  EXPECT_EQ(read_some(pipe->read_end.get(), bytes, sizeof bytes), 6u);
  EXPECT_EQ(std::string(bytes, 6), "slot 3");

  // An inheritable handle of ours that is not named stays ours.
  auto other = create_pipe();
  ASSERT_TRUE(other);
  // Marking the handle inheritable makes the check mean something: a plain inheriting start would
  // pass it on, so only the list of named handles can keep it back.
  ASSERT_TRUE(::SetHandleInformation(windows::to_handle(other->write_end.get()), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  auto probe = test::spawn_self("no-handle:" + std::to_string(other->write_end.get()), {}, quiet());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(wait_process(*probe), 0);

  // Standard output into a handle of ours.
  auto output = create_pipe();
  ASSERT_TRUE(output);
  // quiet() has already asked for the null device, so this also checks that standard_output wins
  // over null_stdio.
  auto writer = test::spawn_self("standard-output", {}, quiet([&](SpawnOptions& o) { o.standard_output = output->write_end.get(); }));
  ASSERT_TRUE(writer) << writer.error();
  // Waiting before reading works because the text is short; output larger than the pipe's buffer
  // would leave the child blocked in its write.
  EXPECT_EQ(wait_process(*writer), 0);
  output->write_end.reset();
  std::string got;
  // Reads until the end of the pipe, which may arrive as zero bytes or as an error. It comes only
  // because our own write end was closed above.
  for (;;) {
    auto n = read_some(output->read_end.get(), bytes, sizeof bytes);
    if (!n || *n == 0) break;
    got.append(bytes, *n);
  }
  EXPECT_EQ(got, "to standard output");
}

TEST(Process, AGroupThatIsNotDetachedEndsWithItsParent) {
  test::TempDir dir;
  const fs::path report = dir.path() / "grandchild";
  auto parent = test::spawn_self("group:" + windows::to_utf8(report.native()), {}, quiet());
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_EQ(wait_process(*parent), 0);
  const auto id = read_file(report);
  ASSERT_TRUE(id) << id.error();
  // SYNCHRONIZE is needed for the wait, PROCESS_TERMINATE for the cleanup.
  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(*id)));
  if (grandchild == nullptr) return;  // already gone
  // The grandchild may end slightly after its parent, so it gets up to 20 seconds.
  const DWORD waited = ::WaitForSingleObject(grandchild, 20'000);
  // A survivor is ended before the expectation is checked, so a failing run leaves no process
  // behind.
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(grandchild, 1);
  ::CloseHandle(grandchild);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
}

// The id a child wrote to `report`, as a handle to wait on (null once it is gone).
HANDLE reported_process(const fs::path& report) {
  // ASSERT_ macros return void and cannot be used in a function with a result, so the failure is
  // recorded by hand and null returned.
  const auto id = read_file(report);
  if (!id) {
    ADD_FAILURE() << id.error();
    return nullptr;
  }
  return ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(*id)));
}

TEST(Process, ADetachedStartOutlivesTheGroupItWasStartedIn) {
  test::TempDir dir;
  const fs::path report = dir.path() / "detached";
  // The parent runs in a group of ours that ends with it: waiting for it closes the group.
  auto parent = test::spawn_self("detach:" + windows::to_utf8(report.native()), {},
                                 quiet([](SpawnOptions& o) { o.new_process_group = true; }));
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_EQ(wait_process(*parent), 0);
  HANDLE detached = reported_process(report);
  ASSERT_NE(detached, nullptr) << "the detached program ended with its parent";
  // Here the timeout is the success: the program must still be running 300 ms after its parent's
  // group was closed. It is then ended by hand, before the result is checked.
  const DWORD waited = ::WaitForSingleObject(detached, 300);
  ::TerminateProcess(detached, 1);
  ::CloseHandle(detached);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT)) << "the detached program ended with its parent's group";
}

TEST(Process, CurrentProcessFacts) {
  const auto self = current_executable_path();
  ASSERT_TRUE(self) << self.error();
  EXPECT_TRUE(is_executable_file(*self));
  EXPECT_EQ(self->extension(), ".exe");
  // A folder is refused although it exists, and a missing file although its name ends in .exe.
  EXPECT_FALSE(is_executable_file(self->parent_path()));
  EXPECT_FALSE(is_executable_file(self->parent_path() / "missing.exe"));
  EXPECT_EQ(current_process_id(), static_cast<ProcessId>(::GetCurrentProcessId()));
  (void)running_as_superuser();
  // Called only to show that it can be on this system; no effect is checked.
  ignore_broken_pipe_signal();
}

}  // namespace
}  // namespace platform
