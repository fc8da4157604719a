// The smaller facilities on Windows: identity, environment, console text, named threads with a
// stack, the termination watch, and the installed fonts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "../test_support.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/fonts.hpp"
#include "platform/identity.hpp"
#include "platform/shell.hpp"
#include "platform/termination.hpp"
#include "platform/thread.hpp"
#include "system.hpp"

#include <shlobj.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Spawn options with the standard streams on the null device, and whatever `more` sets.
SpawnOptions quiet(const std::function<void(SpawnOptions&)>& more = {}) {
  SpawnOptions options;
  options.null_stdio = true;
  // The hook runs after the default is set, so it can override it. An empty std::function must be
  // skipped, since calling one throws std::bad_function_call.
  if (more) more(options);
  return options;
}

// Walks one pipe through its states in order (empty, five bytes held, drained, writer closed), so
// each check relies on what the lines before it left behind.
TEST(Descriptor, PipesTransferWaitAndEnd) {
  auto pipe = create_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  DWORD flags = 0;
  ASSERT_TRUE(::GetHandleInformation(windows::to_handle(pipe->read_end.get()), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "kept from children";
  // A zero timeout only polls: with the writer open and nothing written, the answer is a plain
  // false, not an error.
  EXPECT_EQ(wait_ready(pipe->read_end.get(), Readiness::readable, std::chrono::milliseconds(0)), false);
  EXPECT_EQ(wait_ready(pipe->write_end.get(), Readiness::writable, std::chrono::milliseconds(0)), true);
  ASSERT_TRUE(write_all(pipe->write_end.get(), "hello"));
  EXPECT_EQ(wait_ready(pipe->read_end.get(), Readiness::readable, std::chrono::milliseconds(-1)), true);
  char bytes[16];
  // The buffer has room for 16 bytes but the read returns the 5 that are there instead of waiting
  // to fill it. This also drains the pipe for the checks below.
  EXPECT_EQ(read_some(pipe->read_end.get(), bytes, sizeof bytes), 5u);
  // The writer gone: ready, and the end of the stream.
  EXPECT_EQ(pipe->write_end.close(), 0);
  // The same zero-timeout poll gave false on the empty pipe above; with the bytes drained, true
  // can now come only from the closed writer.
  EXPECT_EQ(wait_ready(pipe->read_end.get(), Readiness::readable, std::chrono::milliseconds(0)), true);
  EXPECT_EQ(read_some(pipe->read_end.get(), bytes, sizeof bytes), 0u);
  // The reader gone: a write fails as a reset connection.
  auto other = create_pipe();
  ASSERT_TRUE(other);
  other->read_end.reset();
  const auto written = write_some(other->write_end.get(), "x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().connection_reset) << written.error().text;
  EXPECT_FALSE(adopt_inherited(77)) << "no descriptor 77 came with this process";
  EXPECT_FALSE(adopt_inherited(-1));
}

TEST(Identity, TheTokenUserAndTheLogOnSession) {
  const UserId user = system_identity().user();
  EXPECT_TRUE(user.text().starts_with("S-1-")) << user.text();
  EXPECT_EQ(user, current_user());
  const auto session = system_identity().own_logon_session();
  ASSERT_TRUE(session) << session.error();
  DWORD expected = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &expected));
  // The session is reported as decimal text, so session 1 is expected as "1".
  EXPECT_EQ(*session, std::to_string(expected));
  EXPECT_EQ(system_identity().logon_session(current_process_id()), session);
  EXPECT_EQ(system_identity().logon_session(0), tl::unexpected(std::string(missing_logon_identity_text)));

  auto child = test::spawn_self("exit:0", {}, quiet());
  ASSERT_TRUE(child);
  // Waiting first makes sure the child has ended before its session is asked for; otherwise the
  // lookup could race with a process still running.
  ASSERT_EQ(wait_process(*child), 0);
  EXPECT_FALSE(system_identity().logon_session(*child)) << "a process that has gone has no session";
}

TEST(Environment, ReadsUnsetsAndFindsTheLocalApplicationData) {
  // Set through the wide API so that the read has to convert: U+00EB is one UTF-16 unit but the
  // two UTF-8 bytes C3 AB.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QUILLET_TEST_VALUE", L"Zo\u00EB"));
  EXPECT_EQ(get_environment("QUILLET_TEST_VALUE"), "Zoë");
  ASSERT_TRUE(unset_environment("QUILLET_TEST_VALUE"));
  EXPECT_EQ(get_environment("QUILLET_TEST_VALUE"), std::nullopt);
  // The variable is already gone here, and removing it again still counts as success.
  EXPECT_TRUE(unset_environment("QUILLET_TEST_VALUE"));
  EXPECT_EQ(unset_environment("BAD=NAME"), tl::unexpected(base::os_error_text(ERROR_INVALID_PARAMETER)));
  EXPECT_FALSE(unset_environment(""));

  const auto with = [](std::map<std::string, std::string> values) {
    // The map is captured by copy because the returned lookup outlives the argument. A missing
    // name gives nullopt, which stays distinct from a variable set to an empty string.
    return [values](const std::string& name) -> std::optional<std::string> {
      const auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  EXPECT_EQ(local_app_data(with({{"LOCALAPPDATA", "D:\\Data"}})), fs::path(L"D:\\Data"));
  EXPECT_EQ(local_app_data(with({{"LOCALAPPDATA", "\\\\server\\share\\u"}})), fs::path(L"\\\\server\\share\\u"));
  // Unset, empty or not absolute: the known folder of the user.
  wchar_t* known = nullptr;
  ASSERT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known), S_OK);
  // The path copies the text, so the shell's buffer can be freed before the comparisons.
  const fs::path expected(known);
  ::CoTaskMemFree(known);
  // The last two look absolute but are not: one has a root without a drive, the other a drive
  // without a root. HOME is supplied as well to show that it is not taken as the fallback.
  for (const char* value : {"", "relative", "\\rooted", "C:drive-relative"}) {
    EXPECT_EQ(local_app_data(with({{"LOCALAPPDATA", value}, {"HOME", "C:\\home"}})), expected) << value;
  }
  EXPECT_EQ(local_app_data(with({})), expected);
  EXPECT_EQ(user_config_folder(with({{"APPDATA", "C:\\Roaming"}})), fs::path(L"C:\\Roaming\\quillet"));
}

TEST(Console, TextToAFileIsTheUtf8BytesInOrder) {
  test::TempDir dir;
  const fs::path path = dir.path() / "out.txt";
  // A stream in the C runtime's text mode, as the standard streams are.
  std::FILE* file = ::_wfopen(path.c_str(), L"w");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(is_terminal(file));
  // This text may still sit in the stream's buffer when the next call writes, so the order in the
  // file shows whether write_text respects what was buffered before it.
  std::fputs("buffered ", file);
  EXPECT_TRUE(write_text(file, "Zoë € 😀\nnext\n"));
  std::fclose(file);
  // Text mode would turn each \n into \r\n; the expected bytes hold a bare \n, so the write must
  // get past that translation.
  EXPECT_EQ(read_file(path), "buffered Zoë € 😀\nnext\n");
  EXPECT_NE(standard_input(), 0);
}

TEST(Thread, RunsWithTheStackAskedForUnderItsName) {
  std::string name;
  std::size_t deep = 0;
  // The body fills locals captured by reference that are read right afterwards, which relies on
  // the call returning only once the thread's work is done.
  ASSERT_TRUE(run_on_thread_with_stack(8 << 20, "quillet-worker", [&] {
    // Several megabytes on the stack: more than the default thread has.
    volatile char big[4 << 20];
    // Writing to both ends of the volatile array touches its full span of 4,194,304 bytes, half of
    // the 8 MiB asked for.
    big[0] = 1;
    big[sizeof big - 1] = 2;
    deep = sizeof big;
    using Get = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because not every Windows has this function; without it the name stays
    // empty and only the stack is checked.
    const auto get = reinterpret_cast<Get>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (get != nullptr && SUCCEEDED(get(::GetCurrentThread(), &description))) {
      name = windows::to_utf8(description);
      ::LocalFree(description);
    }
  }));
  EXPECT_EQ(deep, std::size_t{4 << 20});
  if (!name.empty()) {
    EXPECT_EQ(name, "quillet-worker");
  }
}

TEST(Termination, TheEndOfTheSessionIsARequestToEnd) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> requests;
  auto watch = TerminationWatch::start([&](int number) {
    // The callback runs on the watch's own thread, so the list shared with the test needs the
    // lock.
    std::lock_guard lock(mutex);
    requests.push_back(number);
    changed.notify_all();
  });
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_FALSE(TerminationWatch::start([](int) {})) << "one at a time";
  HWND window = ::FindWindowW(L"QuilletTerminationWatch", nullptr);
  if (window == nullptr) {
    // The first watch must end before another can start, as only one may hold the global stop
    // event.
    watch->reset();
    EXPECT_TRUE(TerminationWatch::start([](int) {}));
    GTEST_SKIP() << "no window station here (Wine without a display): only the console's events arrive";
  }
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  // Posted, not sent: after the callback the window procedure waits up to 10 seconds for the stop
  // event, which only the reset below sets, so a sent message would block this thread for that
  // long.
  ASSERT_TRUE(::PostMessageW(window, WM_ENDSESSION, TRUE, 0));
  {
    std::unique_lock lock(mutex);
    // The predicate covers a request that arrived before the wait began; the 20 seconds only bound
    // a failing run.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !requests.empty(); }));
    EXPECT_EQ(requests, std::vector<int>{SIGTERM});
  }
  // Ending the watch lets the waiting message return; then another watch may start.
  watch->reset();
  // The reset joins the watch's thread, which destroys its window before it finishes, so the
  // window is gone by now.
  EXPECT_EQ(::FindWindowW(L"QuilletTerminationWatch", nullptr), nullptr);
  EXPECT_TRUE(TerminationWatch::start([](int) {}));
}

// Only refusals: a call that passes would start another program on this machine.
TEST(Shell, RefusesWhatIsNoAbsoluteFileOrWebAddress) {
  set_system_shell(nullptr);
  Shell& shell = *system_shell();
  // The cases cover an option, a script and a file scheme, a path, a bare program name, a web
  // address with a line break inside, and empty text.
  for (const char* url : {"--help", "javascript:alert(1)", "file:///C:/windows/notepad.exe", "C:\\windows\\notepad.exe",
                          "notepad", "https://a.example/\r\nnotepad", ""}) {
    EXPECT_FALSE(shell.open_url(url)) << url;
  }
  test::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.path() / "note.txt", "x"));
  const std::string existing = windows::to_utf8((dir.path() / "note.txt").native());
  EXPECT_TRUE(shell.has_item(existing));
  EXPECT_FALSE(shell.has_item(existing + ".missing"));
  // Besides relative and missing names, this tries a reserved device name inside a real folder and
  // an alternate stream of a file that does exist.
  for (const std::string& path : {std::string("note.txt"), std::string("notepad"), existing + ".missing",
                                  windows::to_utf8((dir.path() / "CON").native()), existing + ":stream"}) {
    EXPECT_FALSE(shell.open_file("main", path)) << path;
    EXPECT_FALSE(shell.reveal(path)) << path;
  }
  EXPECT_EQ(shell.drag_files("main", {existing}, std::nullopt), DragStatus::ended);
  EXPECT_FALSE(shell.has_drag_image_helper());
}

TEST(Fonts, TheInstalledFamiliesAreListed) {
  const auto families = installed_font_families();
  ASSERT_TRUE(families) << families.error();
  EXPECT_FALSE(families->empty());
  // GDI marks the vertical-writing variant of a family with a leading @. The empty test comes
  // first because front() needs at least one character.
  for (const std::string& family : *families) EXPECT_FALSE(family.empty() || family.front() == '@') << family;
}

}  // namespace
}  // namespace platform
