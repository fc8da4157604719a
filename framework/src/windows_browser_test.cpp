// The browser on Windows, played by browser_standin.exe under Wine: what the start hands it
// (the DevTools pipe as the runtime's descriptors 3 and 4 and nothing else), the commands it
// answers, the starts that fail and how each is named, and its page window adopted into a
// window of ours.
#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <future>
#include <sstream>
#include <thread>

#include "base/version.hpp"
#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/chromium.hpp"
#include "framework/webviews.hpp"
#include "json/codec.hpp"
#include "platform/process.hpp"
#include "platform/win32_com_object.hpp"
#include "platform/win32_page_windows.hpp"
#include "support/temp_folder.hpp"

namespace framework {
namespace {

using namespace std::chrono_literals;

std::filesystem::path standin() { return platform::current_executable_path()->parent_path() / "browser_standin.exe"; }

// Binary mode keeps the line ends as they were written, so comparisons with "\n" hold. A file that
// does not exist yet reads as empty text, which lets callers poll for its content.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The limit leaves room for a slow start; the test of a browser that never answers sets a shorter
// one.
BrowserOptions options_for(const std::filesystem::path& profile) {
  BrowserOptions options;
  options.program = standin();
  options.profile_dir = profile;
  options.start_limit = 10s;
  return options;
}

// The stand-in's fault for the starts made while this lives.
struct Mode {
  // A child process copies the environment when it is started, so the variable has to be set
  // before the launch and matters to that start alone.
  explicit Mode(const char* mode) { ::SetEnvironmentVariableA("QUILLET_STANDIN_MODE", mode); }
  // A null value removes the variable, also when a failed assertion leaves the test early, so
  // later starts behave normally again.
  ~Mode() { ::SetEnvironmentVariableA("QUILLET_STANDIN_MODE", nullptr); }
};

// The App Paths key of the current user, set for one browser while the test runs.
struct RegisteredBrowser {
  // The path is stored in quotes as the key's unnamed default value. A REG_SZ size is in bytes and
  // includes the closing null, hence one more than the length, times the size of a wide character.
  explicit RegisteredBrowser(const std::wstring& name, const std::filesystem::path& program)
      : key(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name) {
    const std::wstring value = L"\"" + program.wstring() + L"\"";
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  // Removes the key on every way out of the scope, so the next lookup does not find this browser.
  ~RegisteredBrowser() { ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()); }
  std::wstring key;
};

TEST(WindowsBrowser, IsFoundThroughAppPathsOrTheSetting) {
  // An environment with no variable set, which leaves the registry as the place to look.
  const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // Folds path and error into one text, so that a failed comparison prints the reason for the
  // failed lookup.
  const auto found = [](const tl::expected<std::filesystem::path, std::string>& result) {
    return result ? result->string() : "error: " + result.error();
  };
  const auto missing = find_browser(none);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no Chromium-based browser found"), std::string::npos) << missing.error();
  {
    // A key whose program is gone counts for nothing; the next browser's is taken.
    RegisteredBrowser gone(L"msedge.exe", standin().parent_path() / "no-such-browser.exe");
    RegisteredBrowser chrome(L"chrome.exe", standin());
    EXPECT_EQ(found(find_browser(none)), standin().string());
  }
  // The returned function owns a copy of the map, because the argument is gone by the time the
  // lookup calls it.
  const auto named = [](std::map<std::string, std::string> values) {
    return [values](const std::string& name) -> std::optional<std::string> {
      const auto found = values.find(name);
      return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
  };
  const std::string folder = standin().parent_path().string();
  // A bare name is searched for along PATH: the first folder does not exist and is passed over,
  // and the second yields the program although the setting lacks ".exe".
  EXPECT_EQ(found(find_browser(named({{"QUILLET_BROWSER", "browser_standin"}, {"PATH", "C:\\nowhere;" + folder}}))),
            standin().string());
  EXPECT_EQ(found(find_browser(named({{"QUILLET_BROWSER", standin().string()}}))), standin().string());
  // A full path to a file that does not exist is an error.
  EXPECT_FALSE(find_browser(named({{"QUILLET_BROWSER", folder + "\\no-such-browser.exe"}})));
  const auto options = browser_options("C:\\profile", named({{"QUILLET_BROWSER", standin().string()}}));
  ASSERT_TRUE(options) << options.error();
  EXPECT_FALSE(options->headless);
  EXPECT_FALSE(options->no_sandbox);
}

TEST(WindowsBrowser, GetsOnlyThePipeAsDescriptorsThreeAndFourAndAnswersOverIt) {
  test_support::TempFolder folder;
  // An inheritable handle of ours that the browser must not receive.
  HANDLE probe = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(::SetHandleInformation(probe, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ::SetEnvironmentVariableA("QUILLET_STANDIN_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(probe)).c_str());
  // The probe and its variable are needed during the start only. Both are removed before the first
  // assertion on the result, so a failure leaves neither behind.
  auto launched = Browser::launch(options_for(folder.path() / "profile"));
  ::SetEnvironmentVariableA("QUILLET_STANDIN_PROBE", nullptr);
  ::CloseHandle(probe);
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;

  // Read without polling: the test relies on the report being complete once the launch has had its
  // answer.
  const auto report = json::parse(read_text(folder.path() / "profile" / "standin-report.json"));
  ASSERT_TRUE(report && report->is_object()) << read_text(folder.path() / "profile" / "standin-report.json");
  // Compares JSON text, so strings keep their quotes. The found value is dereferenced unchecked;
  // the name must be in the report.
  const auto field = [&](const char* name) { return json::to_text(*report->find(name)); };
  EXPECT_EQ(field("count"), "5");
  EXPECT_EQ(field("fd3"), R"("pipe")");
  EXPECT_EQ(field("fd4"), R"("pipe")");
  EXPECT_EQ(field("fd5"), R"("none")");
  // The runtime's flags of descriptors 3 and 4: open, a pipe.
  const auto& flags = report->find("flags")->as_array();
  // Five entries are descriptors 0 to 4, so nothing was passed beyond the pipe's two ends.
  ASSERT_EQ(flags.size(), 5u);
  // In the runtime's flags 1 means open and 8 means pipe, which together make 9.
  EXPECT_EQ(json::to_text(flags[3]), "9");
  EXPECT_EQ(json::to_text(flags[4]), "9");
  EXPECT_EQ(field("probe_present"), "false");

  const auto target = browser.call("Target.createTarget", json::Object{{"url", "about:blank"}});
  ASSERT_TRUE(target) << target.error();
  const auto* id = target->find("targetId");
  ASSERT_TRUE(id && id->is_string());
  // Uses the id from the previous reply, so the test also shows that a reply's content comes back
  // to the call that asked for it.
  const auto window = browser.call("Browser.getWindowForTarget", json::Object{{"targetId", id->as_string()}});
  ASSERT_TRUE(window) << window.error();
  EXPECT_TRUE(window->find("windowId"));
  const auto refused = browser.call("Nothing.known", json::Object{});
  EXPECT_TRUE(refused);

  browser.close();
  // Holds as soon as close() returns, without polling.
  EXPECT_FALSE(browser.running());
  // The list is exact: the launch itself sent Browser.getVersion as its first command, and closing
  // added the last.
  EXPECT_EQ(read_text(folder.path() / "profile" / "standin-received.txt"),
            "Browser.getVersion\nTarget.createTarget\nBrowser.getWindowForTarget\nNothing.known\nBrowser.close\n");
}

TEST(WindowsBrowser, EachFailedStartIsNamedAndTheBrowserEnded) {
  test_support::TempFolder folder;
  // The silent case has a short limit, which keeps the test quick and appears in its message. The
  // other two have ten seconds, so their failures must come from the exit or the oversized message
  // and not from the clock.
  const struct {
    const char* mode;
    std::chrono::milliseconds limit;
    std::string_view says;
  } cases[] = {
      {"exit", 10s, "browser_standin.exe ended at start with status 3; its messages are in "},
      {"silent", 1s, "browser_standin.exe did not answer on its DevTools pipe within 1 s; it was ended"},
      {"flood", 10s, "browser_standin.exe: the browser sent a DevTools message over 32 MiB"},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so the modes do not mix.
    Mode mode(c.mode);
    // A profile of its own for each start keeps a browser from an earlier round from being taken
    // for one already using it.
    auto options = options_for(folder.path() / c.mode);
    options.start_limit = c.limit;
    const auto launched = Browser::launch(options);
    ASSERT_FALSE(launched) << c.mode;
    // A search and not an equality, because the exit message goes on with a path that differs from
    // run to run.
    EXPECT_NE(launched.error().find(c.says), std::string::npos) << launched.error();
  }
}

TEST(WindowsBrowser, MalformedMessagesAreIgnoredAndASecondBrowserOnTheProfileIsNamed) {
  test_support::TempFolder folder;
  const auto profile = folder.path() / "profile";
  // Declared outside the block so that the browser outlives the mode, which must be over before
  // the second start.
  std::shared_ptr<Browser> first;
  {
    Mode mode("garbage");
    auto launched = Browser::launch(options_for(profile));
    ASSERT_TRUE(launched) << launched.error();
    first = *launched;
  }
  EXPECT_TRUE(first->call("Target.setDiscoverTargets", json::Object{{"discover", true}}));
  // The malformed messages are counted, and the command above was still answered.
  EXPECT_EQ(first->malformed_messages(), 4u);

  // Same profile while the first browser still runs: the launch has to fail with a reason instead
  // of attaching to it.
  const auto second = Browser::launch(options_for(profile));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another browser is already using the profile " + profile.string() +
                                "; close it and start Quillet again");
  // The browser that holds the profile is untouched.
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(first->call("Browser.getVersion", json::Object{}));
  first->close();
}

// A top-level window of ours on a thread that pumps its messages, as the program's windows are.
class HostWindow {
 public:
  // A window's messages go to the thread that created it, so creation, message loop and
  // destruction all happen on the one thread. The constructor waits for the handle, so get() is
  // valid from the start.
  HostWindow() {
    std::promise<HWND> made;
    auto future = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = ::DefWindowProcW;
      window_class.hInstance = ::GetModuleHandleW(nullptr);
      // For a later host the class exists already: registering it again fails, and the window is
      // made from the class that is there.
      window_class.lpszClassName = L"QuilletTestHost";
      ::RegisterClassW(&window_class);
      // A popup without a frame has a client area equal to its whole rectangle, so the client
      // origin on the screen is exactly 100,80. The position checks depend on this.
      HWND window = ::CreateWindowExW(0, L"QuilletTestHost", L"host", WS_POPUP | WS_VISIBLE, 100, 80, 400, 300,
                                      nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
      // Written before the promise is fulfilled, so it is set for the destructor once the
      // constructor has returned.
      thread_id_ = ::GetCurrentThreadId();
      made.set_value(window);
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      ::DestroyWindow(window);
    });
    window_ = future.get();
  }
  ~HostWindow() {
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    // The posted WM_QUIT ends the loop, after which the thread destroys its own window; Windows
    // does not let another thread do that. Without the join, destroying a running std::thread
    // would end the program.
    thread_.join();
  }
  HWND get() const { return window_; }

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
};

// Where the child sits inside its parent's client area.
RECT placed_in_parent(HWND child) {
  // Screen coordinates at first; mapping the two corners as two points makes them relative to the
  // parent, so they can be compared with a client rectangle, which starts at 0,0.
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The last two numbers are the right and bottom edges, not a size: a window of 400 by 300 at
// 100,80 reads "100,80 500x380".
std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "x" +
         std::to_string(r.bottom);
}

// Polls the real windows (another process places its own) for up to two seconds, or longer
// where a program has to start first.
template <typename Condition>
bool soon(Condition condition, int tenths = 20) {
  // Each tenth of a second is ten sleeps of 10 ms: the default of 20 makes 200 tries in about two
  // seconds, and 100 makes about ten seconds.
  for (int i = 0; i < tenths * 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the last sleep, so that a change during it still counts.
  return condition();
}

TEST(WindowsBrowser, TheAppWindowOfAPageBecomesAChildFillingTheWindowOfItsLabel) {
  test_support::TempFolder folder;
  const auto options = options_for(folder.path() / "profile");
  auto launched = Browser::launch(options);
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;
  std::promise<std::string> created;
  auto target = created.get_future();
  // Installed before the window is opened, so its event cannot be missed. The flag matters because
  // a promise can be fulfilled once only; a second matching event would throw.
  browser.on_event([&created, done = false](const std::string& method, const json::Value& params,
                                            const std::string&) mutable {
    // Events without a targetInfo or a text url are skipped and not treated as errors.
    const auto* info = params.find("targetInfo");
    const auto* url = info ? info->find("url") : nullptr;
    if (done || method != "Target.targetCreated" || !url || !url->is_string()) return;
    done = true;
    created.set_value(url->as_string());
  });

  HostWindow host;
  auto pages = platform::windows::make_win32_page_window_host();
  // Ties the label to our window; the lookup below names only the label, and the page is put into
  // this window.
  pages->set_page_label(platform::WindowHandle{reinterpret_cast<std::uint64_t>(host.get())}, "main");
  // The second start hands the request to the running browser, which opens the window.
  ASSERT_TRUE(open_app_window(options, "0123abcd"));
  ASSERT_EQ(target.wait_for(10s), std::future_status::ready);
  // The page's address contains the title made from the token, which ties the created target to
  // this request.
  EXPECT_NE(target.get().find(app_window_title("0123abcd")), std::string::npos);

  std::promise<bool> bound;
  // The answer arrives through the callback, so the test waits on a promise with a limit of its
  // own, longer than the five seconds given to the lookup.
  pages->find_page_window({"main", browser.pid(), app_window_title("0123abcd"), 5s, {}, {}},
                          [&bound](bool found) { bound.set_value(found); }, {});
  auto found = bound.get_future();
  ASSERT_EQ(found.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(found.get());

  const std::wstring title = L"quillet-page-0123abcd";
  // Searches the direct children of our window only, so a hit already means that the page has
  // changed its parent.
  HWND page = ::FindWindowExW(host.get(), nullptr, nullptr, title.c_str());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(::GetParent(page), host.get());
  EXPECT_EQ(::GetAncestor(page, GA_ROOT), host.get());
  EXPECT_NE(::GetWindowLongPtrW(page, GWL_STYLE) & WS_CHILD, 0);
  // WS_CAPTION is made of two style bits; comparing with zero requires both to be gone, border
  // included.
  EXPECT_EQ(::GetWindowLongPtrW(page, GWL_STYLE) & WS_CAPTION, 0);
  RECT client{};
  ::GetClientRect(host.get(), &client);
  EXPECT_TRUE(same(placed_in_parent(page), client)) << text(placed_in_parent(page)) << " in " << text(client);
  RECT on_screen{};
  ::GetWindowRect(page, &on_screen);
  // The host has no frame and the page fills it, so the page's corner on the screen is the host's
  // own.
  EXPECT_EQ(on_screen.left, 100);
  EXPECT_EQ(on_screen.top, 80);

  // Resized and moved: the page follows its window.
  ::SetWindowPos(host.get(), nullptr, 60, 50, 520, 360, SWP_NOZORDER | SWP_NOACTIVATE);
  ::GetClientRect(host.get(), &client);
  // The page belongs to another process and may take its new size a little later than our window.
  EXPECT_TRUE(soon([&] { return same(placed_in_parent(page), client); }))
      << text(placed_in_parent(page)) << " in " << text(client);
  ::GetWindowRect(page, &on_screen);
  EXPECT_EQ(on_screen.left, 60);
  EXPECT_EQ(on_screen.top, 50);

  // The keyboard focus passes into the page.
  pages->focus_page_window("main");
  const DWORD ours = ::GetCurrentThreadId();
  const DWORD page_thread = ::GetWindowThreadProcessId(page, nullptr);
  // GetFocus sees only the input queue of the calling thread. Joined to the page's thread, it can
  // report a focus held in the other process; the queues are parted again right after.
  ASSERT_TRUE(::AttachThreadInput(ours, page_thread, TRUE));
  EXPECT_EQ(::GetFocus(), page);
  ::AttachThreadInput(ours, page_thread, FALSE);

  // Hidden with its window, shown with it.
  ::ShowWindow(host.get(), SW_HIDE);
  // IsWindowVisible takes the parents into account, so a child reads as hidden as soon as its host
  // is.
  EXPECT_FALSE(::IsWindowVisible(page));
  ::ShowWindow(host.get(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(::IsWindowVisible(page));

  // Done while both windows still exist: destroying a parent window destroys its children too.
  pages->forget_page_window("main");
  browser.close();
}

// The primary button pressed or released where the pointer is, as the user's hand would.
void press(bool down) {
  // Without coordinates the button acts where the pointer already is, so callers place the pointer
  // first.
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  ::SendInput(1, &input, sizeof input);
}

TEST(WindowsBrowser, AWindowNotThereYetIsAnsweredAtOnceAndTakenWhenItAppearsThenDraggedByItsTitleBar) {
  test_support::TempFolder folder;
  const auto options = options_for(folder.path() / "profile");
  auto launched = Browser::launch(options);
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;
  HostWindow host;
  auto pages = platform::windows::make_win32_page_window_host();
  EXPECT_TRUE(pages->holds_page_windows());
  pages->set_page_label(platform::WindowHandle{reinterpret_cast<std::uint64_t>(host.get())}, "settings");

  // Nothing is there yet: the lookup answers at once and the page is not held back. The window
  // that then appears has the title its page keeps, not the blank document's.
  std::promise<bool> bound;
  // Guards the list of moves, which the move callback fills while the test thread reads it.
  std::mutex moves_mutex;
  std::vector<std::string> moves;
  // The lookup carries two titles: the first matches no window, which gives the quick answer of
  // false, and the last is the one by which the late window is recognized.
  pages->find_page_window({"settings", browser.pid(), app_window_title("never000"), 5s, {}, app_window_title("late0001")},
                          [&bound](bool found) { bound.set_value(found); },
                          [&](std::int32_t x, std::int32_t y, std::int32_t, std::int32_t) {
                            std::lock_guard lock(moves_mutex);
                            moves.push_back(std::to_string(x) + "," + std::to_string(y));
                          });
  auto found = bound.get_future();
  ASSERT_EQ(found.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(found.get());
  ASSERT_TRUE(open_app_window(options, "late0001"));
  const std::wstring title = L"quillet-page-late0001";
  HWND page = nullptr;
  // The handle is assigned inside the condition, so the last try leaves it in page. The longer
  // limit covers the start of a second process.
  ASSERT_TRUE(soon([&] { return (page = ::FindWindowExW(host.get(), nullptr, nullptr, title.c_str())) != nullptr; }, 100));
  EXPECT_EQ(::GetAncestor(page, GA_ROOT), host.get());
  RECT client{};
  ::GetClientRect(host.get(), &client);
  EXPECT_TRUE(soon([&] { return same(placed_in_parent(page), client); }))
      << text(placed_in_parent(page)) << " in " << text(client);

  // The page's title bar pressed: our window follows the pointer until the button comes up.
  ::SetCursorPos(150, 90);
  // Pressed before the drag begins, because the drag lasts only as long as the button is down.
  press(true);
  pages->drag_page_window("settings");
  ::SetCursorPos(190, 120);
  RECT at{};
  // The pointer went from 150,90 to 190,120, which is 40 right and 30 down; the window goes from
  // 100,80 to 140,110 by the same distance.
  EXPECT_TRUE(soon([&] { return ::GetWindowRect(host.get(), &at) && at.left == 140 && at.top == 110; }))
      << text(at);
  // Let go and moved on at once: the window stays where the button came up.
  press(false);
  ::SetCursorPos(260, 200);
  // Gives a drag that had not ended time to show itself: following the pointer to 260,200 would
  // have taken the window to 210,190.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(moves_mutex);
    ASSERT_FALSE(moves.empty());
    // The last reported place is the one where the button came up, in agreement with the real
    // window checked below.
    EXPECT_EQ(moves.back(), "140,110");
  }
  ::GetWindowRect(host.get(), &at);
  EXPECT_EQ(at.left, 140);
  EXPECT_EQ(at.top, 110);
  ::GetWindowRect(page, &at);
  EXPECT_EQ(at.left, 140) << "the page moved with its window";

  // Forgotten, the browser's window is given back hidden, so that ours can go without it.
  pages->forget_page_window("settings");
  EXPECT_EQ(::GetParent(page), nullptr);
  EXPECT_FALSE(::IsWindowVisible(page));
  // The handle is still a window: the page was detached and not destroyed.
  EXPECT_TRUE(::IsWindow(page));
  browser.close();
}

// Files on the move, as a file manager hands them to a drag: CF_HDROP only.
class FileData final : public platform::ComObject<IDataObject, IID_IDataObject> {
 public:
  explicit FileData(std::wstring path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // The same test as the query, so what is announced and what is delivered cannot differ.
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    // DROPFILES, then the wide paths, each ended, and one more end.
    const std::size_t bytes = sizeof(DROPFILES) + (path_.size() + 2) * sizeof(wchar_t);
    // The size counts the path and two closing nulls. Only the path is copied in; the nulls come
    // from the zeroed memory.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
    // Offset of the file list from the start of the block, which follows the header directly.
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), path_.c_str(), path_.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // Null hands the memory to the receiver, which frees it when it releases the medium.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // The medium field is a set of bits: a caller that accepts several kinds is served as long as
    // global memory is among them.
    return format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) != 0 ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // Lets a target list the formats before it asks for data; the shell builds the enumerator from
  // the single format that GetData serves.
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return ::SHCreateStdEnumFmtEtc(1, &format, out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::wstring path_;
};

// The hand that lets go: carries the drag a few rounds over the target, then drops.
class LettingGo final : public IDropSource {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id == IID_IUnknown || id == IID_IDropSource) {
      *out = static_cast<IDropSource*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is fixed because the object lives on the stack of the dragging thread and goes with
  // its scope; it must outlast the DoDragDrop call.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
    if (escape) return DRAGDROP_S_CANCEL;
    // The first five calls continue and the sixth drops, which gives the target some rounds of
    // dragging first. The real button state is ignored, so no press is needed.
    return ++rounds_ < 6 ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  int rounds_ = 0;
};

TEST(WindowsBrowser, FilesDroppedOnOurWindowReachThePageItHolds) {
  test_support::TempFolder folder;
  const auto options = options_for(folder.path() / "profile");
  auto launched = Browser::launch(options);
  ASSERT_TRUE(launched) << launched.error();
  auto& browser = **launched;
  HostWindow host;
  auto pages = platform::windows::make_win32_page_window_host();
  pages->set_page_label(platform::WindowHandle{reinterpret_cast<std::uint64_t>(host.get())}, "main");
  // Asked for before the window is opened and without callbacks: the test polls for the child
  // window instead of waiting for an answer.
  pages->find_page_window({"main", browser.pid(), app_window_title("drop0001"), 5s, {}, {}}, {}, {});
  ASSERT_TRUE(open_app_window(options, "drop0001"));
  ASSERT_TRUE(soon([&] { return ::GetWindow(host.get(), GW_CHILD) != nullptr; }, 100));

  // A space and characters outside ASCII show that the path survives the conversions between wide
  // and narrow text.
  const auto file = folder.path() / "笔记 图.png";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // dragged.
  std::ofstream(file, std::ios::binary) << "png";
  // Dragged from elsewhere and let go over our window, where the browser's window was not
  // before it became ours.
  RECT at{};
  ::GetWindowRect(host.get(), &at);
  ::SetCursorPos(at.right - 20, at.bottom - 20);
  // Both results start as failures, so a drag that never ran cannot pass.
  DWORD effect = DROPEFFECT_NONE;
  HRESULT dropped = E_FAIL;
  // DoDragDrop needs a thread initialized for OLE, and it blocks until the drop. The thread is
  // joined at once, so the locals it refers to stay alive and its results can be read afterwards.
  std::thread([&] {
    ::OleInitialize(nullptr);
    auto* data = new FileData(file.wstring());
    LettingGo hand;
    dropped = ::DoDragDrop(data, &hand, DROPEFFECT_COPY, &effect);
    data->Release();
    ::OleUninitialize();
  }).join();
  EXPECT_EQ(dropped, DRAGDROP_S_DROP);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  const auto profile = folder.path() / "profile" / "standin-received.txt";
  // The line names the page's title and the path, so it shows that the drop reached the page and
  // not just the window around it.
  EXPECT_TRUE(soon([&] { return read_text(profile).find("drop quillet-page-drop0001 " + file.string()) != std::string::npos; }))
      << read_text(profile);

  pages->forget_page_window("main");
  browser.close();
}

// The application with a running loop and the web views on the stand-in browser, the page of
// "main" held in a window of ours.
struct StandInApp {
  // Stops at the first failure and leaves its reason in error; the members after that point stay
  // empty, and the destructor copes with them. Tests have to check error before they use the rest.
  StandInApp() {
    auto opened = Bridge::open();
    if (!opened) {
      error = opened.error();
      return;
    }
    bridge = *opened;
    const std::string_view commands[] = {"hello"};
    // Allows the one command to the window labelled "main", the label that the test gives its
    // window.
    const GrantEntry grants[] = {{"hello", "main"}};
    auto authority = PermissionAuthority::build(commands, grants);
    Context context{"Quillet", std::string(base::app_version), "app.quillet.desktop",
                    std::make_shared<const PermissionAuthority>(std::move(*authority)), {}};
    auto built = Builder(std::move(context)).build();
    if (!built) {
      error = built.error();
      return;
    }
    app.emplace(std::move(*built));
    // run() occupies its thread until the exit, so it gets one of its own. The wait below makes
    // sure the loop runs before the web views are started on it.
    loop = std::thread([this] { (void)app->run(); });
    while (!app->handle().ui_thread().running()) std::this_thread::yield();
    pages = platform::windows::make_win32_page_window_host();
    // Installed before the web views start, so that they find this host. The pointer is not owned
    // there; it is taken out again before pages is destroyed.
    platform::install_page_window_host(pages.get());
    pages->set_page_label(platform::WindowHandle{reinterpret_cast<std::uint64_t>(host.get())}, "main");
    const std::string program = standin().string();
    // Fixes the browser and hides two settings, so that the machine's own values cannot change the
    // run; other names are read from the real environment. The program's name is copied in because
    // the function may outlive this constructor.
    const auto environment = [program](const std::string& name) -> std::optional<std::string> {
      if (name == "QUILLET_BROWSER") return program;
      if (name == "QUILLET_WEBVIEW" || name == "QUILLET_DEVTOOLS_PORT") return std::nullopt;
      return platform::get_environment(name);
    };
    auto started = WebViews::start(app->handle(), bridge, {folder.path() / "webview", environment});
    if (!started) {
      error = started.error();
      return;
    }
    views = *started;
  }
  // Takes things down against the order of their start: the web views first, while page host,
  // bridge and loop still exist, and the loop last. The checks cover a constructor that returned
  // early.
  ~StandInApp() {
    if (views) views->stop();
    platform::install_page_window_host(nullptr);
    if (bridge) bridge->stop();
    if (app) app->handle().exit(0);
    if (loop.joinable()) loop.join();
  }
  // The loop's thread holds a pointer to this object, so it must not be copied or moved.
  StandInApp(const StandInApp&) = delete;
  StandInApp& operator=(const StandInApp&) = delete;

  std::string received() const { return read_text(folder.path() / "webview" / "standin-received.txt"); }

  // Members are destroyed in reverse order, so the folder outlasts all that works in it, and the
  // host window outlasts the page host that refers to it.
  test_support::TempFolder folder;
  std::string error;
  HostWindow host;
  std::unique_ptr<platform::PageWindowHost> pages;
  std::shared_ptr<Bridge> bridge;
  std::optional<App> app;
  std::thread loop;
  std::shared_ptr<WebViews> views;
};

TEST(WindowsBrowser, TheMainPageHeldInOurWindowIsFrozenAndWokenOverThePipe) {
  StandInApp run;
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_TRUE(run.views->browser_problem().empty()) << run.views->browser_problem();
  WindowConfig config;
  config.label = "main";
  config.url = "index.html?window=main";
  ASSERT_TRUE(run.app->handle().create_window(std::move(config)));
  // Waits until the page has been made active, so that the suspension does not overtake its start.
  // The line breaks on both sides match a whole command.
  ASSERT_TRUE(soon([&] { return run.received().find("\nPage.setWebLifecycleState active\n") != std::string::npos; }, 100))
      << run.received();
  HWND page = nullptr;
  ASSERT_TRUE(soon([&] { return (page = ::GetWindow(run.host.get(), GW_CHILD)) != nullptr; }));

  // Hidden with its window while it sleeps; frozen means the lifecycle and the debugger took it.
  ::ShowWindow(run.host.get(), SW_HIDE);
  EXPECT_FALSE(::IsWindowVisible(page));
  std::promise<bool> frozen;
  // The result arrives through the callback: true means that the page was really frozen, so the
  // answer is checked as well as its arrival.
  run.views->suspend("main", [&frozen](bool done) { frozen.set_value(done); });
  auto answered = frozen.get_future();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answered.get());
  const auto woken = run.views->resume("main");
  EXPECT_TRUE(woken) << woken.error();
  ::ShowWindow(run.host.get(), SW_SHOWNOACTIVATE);
  EXPECT_TRUE(::IsWindowVisible(page));

  // Taken once after the resume, so all the order checks look at the same text.
  const std::string received = run.received();
  // Looks for the second text only behind the first occurrence of the first one. This matters for
  // "active", which is already in the list from the start of the page and would satisfy a plain
  // search.
  const auto after = [&](std::string_view first, std::string_view then) {
    const auto at = received.find(first);
    return at != std::string::npos && received.find(then, at + first.size()) != std::string::npos;
  };
  EXPECT_TRUE(after("Page.setWebLifecycleState frozen\n", "Debugger.resume\n")) << received;
  EXPECT_TRUE(after("Debugger.resume\n", "Page.setWebLifecycleState active\n"))
      << received;
  // The debugger has to be enabled before it can be told to pause.
  EXPECT_TRUE(after("Debugger.enable\n", "Debugger.pause\n")) << received;
  // Held in our window: the browser is told neither a place nor a state for it.
  EXPECT_EQ(received.find("Browser.setWindowBounds"), std::string::npos) << received;
}

}  // namespace
}  // namespace framework
