// The Win32 backends under Wine, on an X server of the test's own (with_xvfb.sh): what the system
// holds after each call, read back through the system and from the X side (xclip, xdotool) or
// with reg.exe in the same prefix.
#include "win32_test_support.hpp"

#include <vector>

#include "mark_icon.hpp"

namespace platform {
namespace {

using namespace win32_test;

// The steps share one UiThread and run in order: quit() comes last for it, since after that
// nothing more can be posted. The exit by WM_QUIT needs a second UiThread.
TEST(Win32UiThread, RunsInOrderDispatchesWindowMessagesAndTimersAndRefusesOnceEnded) {
  Heard log;
  // Points at a local of this test, so it is set back to null at the end, before log goes out of
  // scope.
  g_window_log = &log;
  UiThread ui;
  ASSERT_TRUE(ui.start());
  // A message-only window of the UI thread; its messages come between closures.
  auto window = ui.call([] { return make_window(0, HWND_MESSAGE, L""); });
  // Two failures are told apart here: window is empty when the call itself was refused, *window is
  // null when the system made no window.
  ASSERT_TRUE(window && *window != nullptr);
  // The closure works on the test's locals by reference, which holds because the test waits for
  // "b", the last thing it causes, before going on.
  ASSERT_TRUE(ui.post([&] {
    log.add("a");
    PostMessageW(*window, WM_APP, 0, 0);
    // On the UI thread a call runs at once, before what is queued.
    (void)ui.call([&] { log.add("inline"); });
    (void)ui.post([&] { log.add("b"); });
  }));
  ASSERT_TRUE(log.wait_for("b"));
  // "a" is logged first; the inner call is not queued, so "inline" follows; WM_APP was posted
  // before the closure of "b", so "message" precedes it. Waiting for "b" first means all four are
  // in the list when it is compared.
  EXPECT_EQ(log.items(), (std::vector<std::string>{"a", "inline", "message", "b"}));
  // WM_TIMER of a window of the UI thread.
  ASSERT_TRUE(ui.call([&] { return SetTimer(*window, 1, 10, nullptr); }).value_or(0) != 0);
  // SetTimer was given no callback, so the tick can only show as a WM_TIMER that the loop hands to
  // the window's procedure.
  EXPECT_TRUE(log.wait_for("timer on the UI thread")) << "WM_TIMER dispatched by the loop";
  // The loop's own timers with the real clock.
  std::promise<bool> fired;
  // A promise takes one value, so this relies on the timer firing once. The value also records
  // which thread ran the closure.
  ASSERT_TRUE(ui.set_timer(20ms, [&] { fired.set_value(is_ui_thread()); }));
  auto fired_future = fired.get_future();
  // The wait has a limit, so a timer that never fires fails the test instead of blocking it in
  // get().
  ASSERT_EQ(fired_future.wait_for(kSystemWait), std::future_status::ready);
  EXPECT_TRUE(fired_future.get());
  EXPECT_EQ(ui.call([] { return 7; }), 7);

  // A modal loop inside a closure (a dialog's) still runs what is posted meanwhile, in order,
  // and the timers.
  Heard modal;
  std::atomic<bool> modal_done{false};
  ASSERT_TRUE(ui.post([&] {
    modal.add("modal start");
    MSG msg;
    // The flag is read again after each dispatched message. The timer's closure sets it during
    // DispatchMessageW, so the loop ends without another GetMessageW, which would block on an
    // empty queue. The "> 0" also ends it on WM_QUIT (0) and on an error (-1).
    while (!modal_done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    modal.add("modal end");
  }));
  // Until "modal start" is logged the closure may not have begun; only after it do the posts below
  // arrive while the UI thread's outer loop is held up by the closure.
  ASSERT_TRUE(modal.wait_for("modal start"));
  ASSERT_TRUE(ui.post([&] { modal.add("inside 1"); }));
  ASSERT_TRUE(ui.post([&] { modal.add("inside 2"); }));
  ASSERT_TRUE(ui.set_timer(30ms, [&] {
    // Logged before the flag is set, and the flag is what lets the closure reach "modal end", so
    // the final list has one possible order.
    modal.add("timer inside");
    modal_done = true;
  }));
  ASSERT_TRUE(modal.wait_for("modal end"));
  EXPECT_EQ(modal.items(), (std::vector<std::string>{"modal start", "inside 1", "inside 2", "timer inside", "modal end"}));

  ui.quit();
  // After quit() a closure is refused with an error rather than queued and never run, so a caller
  // can tell that its work is lost.
  EXPECT_EQ(ui.post([] {}), tl::unexpected(std::string(kUiThreadUnavailable)));
  EXPECT_EQ(ui.call([] { return 1; }), tl::unexpected(std::string(kUiThreadUnavailable)));
  EXPECT_FALSE(ui.set_timer(1ms, [] {}));

  // WM_QUIT in the thread's queue ends the loop as quit() does.
  UiThread other;
  ASSERT_TRUE(other.start());
  // PostQuitMessage reaches only the queue of the thread that calls it, so it must run as a
  // closure on the UI thread.
  ASSERT_TRUE(other.post([] { PostQuitMessage(0); }));
  // The post returns before the loop has ended, so running() is polled up to a deadline. Refusal
  // is checked only after that, as an earlier post could still be accepted.
  const auto deadline = std::chrono::steady_clock::now() + kSystemWait;
  while (other.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(other.running());
  EXPECT_EQ(other.post([] {}), tl::unexpected(std::string(kUiThreadUnavailable)));
  g_window_log = nullptr;
}


// Win32Desktop is here the test fixture, with the members ui, desktop, heard and receiver, and not
// the backend class of the same name. Real broadcasts are used, so each goes through receiver_proc
// and broadcast_of before the receiver's procedure logs it.
TEST_F(Win32Desktop, ReceiversHearSettingDisplayAndPowerBroadcastsOnTheirThread) {
  DWORD_PTR result = 0;
  // Sent, not posted: the parameter is a pointer to a string, which has to stay valid until the
  // receivers are done with it. The timeout keeps one unresponsive window from blocking the test
  // for good.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                      SMTO_ABORTIFHUNG, 5000, &result);
  PostMessageW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  // Both power messages have the same number and differ in wparam alone: broadcast_of makes this
  // one power_resume, while the status change after it matches neither case and becomes
  // power_other.
  PostMessageW(HWND_BROADCAST, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  PostMessageW(HWND_BROADCAST, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);
  // What the compositor sends every top-level window.
  PostMessageW(HWND_BROADCAST, 0x031E /* WM_DWMCOMPOSITIONCHANGED */, 0, 0);
  // The parameters have no effect on what is heard: broadcast_of looks at wparam for
  // WM_POWERBROADCAST only.
  PostMessageW(HWND_BROADCAST, 0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, 0xC40078D4, TRUE);
  EXPECT_TRUE(heard.wait_for("setting"));
  EXPECT_TRUE(heard.wait_for("display"));
  EXPECT_TRUE(heard.wait_for("resume"));
  EXPECT_TRUE(heard.wait_for("power"));
  EXPECT_TRUE(heard.wait_for("composition"));
  EXPECT_TRUE(heard.wait_for("colorization"));

  // The result is wrapped twice: power tells whether the call ran, *power whether the registration
  // was made, and **power is its id.
  auto power = ui.call([this] { return desktop.register_power_notification(receiver); });
  ASSERT_TRUE(power);
  ASSERT_TRUE(*power) << power->error();
  // This id is found in the table of power notifications, so the receiver and its window stay as
  // they are.
  EXPECT_TRUE(desktop.release(**power));
  // Ids are given out from 1 << 48 upwards, so 12345 can't belong to a receiver; the lookup fails
  // before the system is asked.
  EXPECT_FALSE(desktop.register_power_notification(HookId{12345}));

  // A released receiver hears nothing more.
  auto second = ui.call([this] { return desktop.create_receiver([this](Broadcast b) { heard.add("second " + name_of(b)); }); });
  ASSERT_TRUE(second && *second);
  // Released from another thread than its window's: the window is closed on its own.
  EXPECT_TRUE(desktop.release(**second));
  // The first release took the id out of its table, so this one finds it nowhere and returns
  // false, even if the window is still waiting to handle its WM_CLOSE.
  EXPECT_FALSE(desktop.release(**second));
  // Posted straight after the release, when the window may still exist: receiver_proc then finds
  // no entry for its id and calls nothing.
  PostMessageW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  // The broadcasts at the start left a "display" in the log, which would end the wait below at
  // once.
  heard.clear();
  PostMessageW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768));
  EXPECT_TRUE(heard.wait_for("display"));
  // The fixture's own receiver is the control: its "display" shows that a broadcast went round, so
  // the lack of a "second" entry comes from the release.
  for (const auto& item : heard.items()) EXPECT_FALSE(item.starts_with("second")) << item;
}

// A 1×1 picture, as another program's PNG.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
    67);

// Adds an open clipboard backend to the desktop fixture, whose receiver logs "clipboard" for each
// WM_CLIPBOARDUPDATE. Tests can thus wait for a change instead of guessing how long it takes.
class Win32ClipboardTest : public Win32Desktop {
 protected:
  void SetUp() override {
    Win32Desktop::SetUp();
    auto opened = windows::open_win32_clipboard();
    // A fatal failure in SetUp keeps the test body from running, so the tests use clipboard
    // without checking it for null.
    ASSERT_TRUE(opened) << opened.error();
    clipboard = std::move(*opened);
  }

  // Another program takes the clipboard on the X side; true once we hear of it.
  bool copy_from_x(const std::string& target, std::string_view bytes) {
    // The content goes through a file because it may hold zero bytes, as the PNG does, which a
    // command-line argument can't carry.
    const std::string file = unix_temp() + "/copy";
    write_file(windows_path_of(file), bytes);
    // The log is cleared and the sequence number read before xclip runs; done later, either could
    // miss the change or take an old one for it.
    heard.clear();
    const auto before = clipboard->sequence_number();
    const Ran copied = run_x("xclip", {"-selection", "clipboard", "-t", target, "-i", file});
    if (copied.status != 0) return false;
    if (!heard.wait_for("clipboard")) return false;
    // The bridge may announce the new owner before it has listed the formats.
    const auto deadline = std::chrono::steady_clock::now() + kSystemWait;
    while (clipboard->sequence_number() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // False also when the deadline passed with the number unchanged, so callers assert on the
    // result before they look at formats.
    return clipboard->sequence_number() != before;
  }

  // Checks on the way that an open excludes others: while 5 has the clipboard, 6 is refused. The
  // data is then read under a fresh open in read_once. Empty when the open is refused or the
  // format has no data.
  std::optional<std::string> read(std::string_view format) {
    if (!clipboard->open(kReader)) return std::nullopt;
    EXPECT_FALSE(clipboard->open(kReader + 1)) << "one opener at a time";
    clipboard->close(kReader + 1);
    clipboard->close(kReader);
    return read_once(format);
  }
  std::optional<std::string> read_once(std::string_view format) {
    if (!clipboard->open(kReader)) return std::nullopt;
    auto bytes = clipboard->get_data(kReader, format);
    // Closed whether or not data came: an open left behind would make the next one fail.
    clipboard->close(kReader);
    return bytes;
  }

  std::unique_ptr<Clipboard> clipboard;
  // Differs from 9, the owner the write test uses, so that reading and owning are not mixed up
  // under one id.
  static constexpr ClipboardOwner kReader = 5;
};

TEST_F(Win32ClipboardTest, TextAndPicturesCopiedByAnotherProgramArriveAsChangesWithTheirFormats) {
  const std::string text = "Grüße aus X ✓";
  ASSERT_TRUE(copy_from_x("UTF8_STRING", text));
  EXPECT_TRUE(clipboard->is_format_available(kClipboardUnicodeText));
  EXPECT_EQ(clipboard->owner(), 0u) << "another program's";
  const auto unicode = read(kClipboardUnicodeText);
  ASSERT_TRUE(unicode);
  EXPECT_EQ(text_of_utf16le(*unicode), text);
  // The suffix marks entries logged off the UI thread; none may have it, as the receiver's window
  // belongs to that thread.
  EXPECT_EQ(heard.count("clipboard elsewhere"), 0u);

  ASSERT_TRUE(copy_from_x("image/png", kPng));
  EXPECT_TRUE(clipboard->is_format_available("PNG"));
  const auto png = read("PNG");
  ASSERT_TRUE(png);
  // Only the start is compared, because a global memory block can be larger than the bytes stored
  // in it.
  EXPECT_EQ(png->substr(0, kPng.size()), kPng);
  EXPECT_FALSE(clipboard->is_format_available(kClipboardUnicodeText)) << "the text went with its owner";

  // A bitmap file from X arrives as a DIB of the same picture (Wine gives it 32 bits a pixel).
  std::string dib(40, '\0');
  // Writes the number low byte first, as the bitmap format wants it: 40 at offset 0 becomes 28 00
  // 00 00.
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(0, 40);  // BITMAPINFOHEADER, 1×1, one plane, 24 bits
  put32(4, 1);
  put32(8, 1);
  // The plane and bit counts are two-byte fields. Both values fit the low byte, and the high one
  // is already zero.
  dib[12] = 1;
  dib[14] = 24;
  // The size of the pixel data: one pixel of 24 bits takes 3 bytes, and rows are padded to a
  // multiple of 4.
  put32(20, 4);
  dib += std::string("\x10\x20\x30\0", 4);
  std::string bmp = "BM" + std::string(12, '\0');
  // The file size at offset 2: 14 bytes of file header, 40 of info header and 4 of pixels make 58.
  for (int i = 0; i < 4; ++i) bmp[2 + i] = static_cast<char>((14 + dib.size()) >> (8 * i));
  // Where the pixels begin, counted from the start of the file: 14 + 40.
  bmp[10] = 54;
  bmp += dib;
  ASSERT_TRUE(copy_from_x("image/bmp", bmp));
  ASSERT_TRUE(clipboard->is_format_available("CF_DIB"));
  const std::string got = read("CF_DIB").value_or("");
  // A 40-byte header and one 4-byte pixel. Asserted first, since substr(40, 3) throws on a string
  // shorter than 40.
  ASSERT_GE(got.size(), 44u);
  // The first 12 bytes are header size, width and height. The comparison stops there because the
  // bit count further on changes from 24 to 32.
  EXPECT_EQ(got.substr(0, 12), dib.substr(0, 12)) << "a 1×1 BITMAPINFOHEADER";
  // Blue, green and red come first at both depths; the fourth byte is padding in one and part of
  // the pixel in the other, so it is left out.
  EXPECT_EQ(got.substr(40, 3), dib.substr(40, 3)) << "the pixel's colour";

  const std::string html = "<p>Some <b>bold</b> words</p>";
  ASSERT_TRUE(copy_from_x("text/html", html));
  ASSERT_TRUE(clipboard->is_format_available("HTML Format"));
  const auto fragment = read("HTML Format");
  ASSERT_TRUE(fragment);
  // This clipboard format puts a header with offsets before the markup, so the text can't equal
  // what was copied; the header and the markup are looked for separately.
  EXPECT_NE(fragment->find("StartFragment:"), std::string::npos) << *fragment;
  EXPECT_NE(fragment->find("<b>bold</b>"), std::string::npos) << *fragment;

  const std::string rtf = "{\\rtf1\\ansi Some {\\b bold} words}";
  ASSERT_TRUE(copy_from_x("text/rtf", rtf));
  ASSERT_TRUE(clipboard->is_format_available("Rich Text Format"));
  EXPECT_EQ(read("Rich Text Format").value_or("").substr(0, rtf.size()), rtf);
}

TEST_F(Win32ClipboardTest, OurWritesAreReadByOtherProgramsAndKnownAsOurs) {
  const std::string text = "Ours: naïve café ✓ 𝄞";
  heard.clear();
  // The three formats go in with one call, so they belong to one change with one owner, here 9.
  clipboard->set_contents({{std::string(kClipboardUnicodeText), utf16le_with_zero(text)},
                           {"Quillet.Clipboard.Operation.v1", "op-42"},
                           {"Rich Text Format", "{\\rtf1 Ours}"}},
                          9);
  EXPECT_TRUE(heard.wait_for("clipboard")) << "our own write is a change too";
  EXPECT_EQ(clipboard->owner(), 9u);
  EXPECT_EQ(read("Quillet.Clipboard.Operation.v1").value_or("").substr(0, 5), "op-42");
  // Reads from the X side, so the UTF-16 written above must be converted to UTF-8. The last
  // character needs a surrogate pair, and an exact match also shows that the closing zero was not
  // passed on as text.
  const Ran pasted = run_x("xclip", {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
  EXPECT_EQ(pasted.status, 0);
  EXPECT_EQ(pasted.output, text) << "another program reads exactly what we wrote";
  EXPECT_EQ(clipboard->owner(), 9u) << "being read does not change the owner";

  // A list of files: our block of names in, the same block out, and a URI list on the X side.
  // Wine offers a list of files to X programs as URIs of files that exist.
  write_file(windows_path_of(unix_temp() + "/a.txt"), "a");
  write_file(windows_path_of(unix_temp() + "/b é.png"), kPng);
  // One name has a space and a letter outside ASCII, so the block must keep both through the way
  // in and out.
  const std::string names = file_list_block_utf8({windows::to_utf8(windows_path_of(unix_temp() + "/a.txt").wstring()),
                                                   windows::to_utf8(windows_path_of(unix_temp() + "/b é.png").wstring())});
  clipboard->set_contents({{std::string(kClipboardFileList), names}}, 9);
  EXPECT_EQ(read(kClipboardFileList), names);
  const Ran uris = run_x("xclip", {"-selection", "clipboard", "-o", "-t", "text/uri-list"});
  // Wine escapes every byte of the path (and those above 0x7F wrongly): the plain name is checked.
  std::string decoded;
  for (std::size_t i = 0; i < uris.output.size(); ++i) {
    // A percent sign is decoded only if two hex digits follow within the string; otherwise it is
    // copied as it stands. The casts are needed because isxdigit must not be given a negative
    // char.
    if (uris.output[i] == '%' && i + 2 < uris.output.size() && std::isxdigit(static_cast<unsigned char>(uris.output[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uris.output[i + 2]))) {
      decoded.push_back(static_cast<char>(std::stoi(uris.output.substr(i + 1, 2), nullptr, 16)));
      // Skips the two digits; the loop's own step skips the sign. "%2F" thus gives one '/' and
      // goes on after the F.
      i += 2;
    } else {
      decoded.push_back(uris.output[i]);
    }
  }
  EXPECT_NE(decoded.find("file:///" + unix_temp().substr(1) + "/a.txt"), std::string::npos) << uris.output;

  // A format the system refuses to name is refused, the rest written.
  EXPECT_EQ(clipboard->register_format(""), 0u);
  // A predefined format has a fixed number, CF_DIB being 8. Registering its name with the system
  // would give another, unrelated format.
  EXPECT_EQ(clipboard->register_format("CF_DIB"), 8u);
  EXPECT_EQ(clipboard->register_format("Quillet.Clipboard.Operation.v1"),
            clipboard->register_format("Quillet.Clipboard.Operation.v1"));
  // The system numbers registered formats from 0xC000, so they can't meet the predefined ones.
  EXPECT_GE(clipboard->register_format("Quillet.Clipboard.Operation.v1"), 0xC000u);
}

TEST_F(Win32ClipboardTest, SecretMarkersAreSeenWithoutOpeningAndABusyClipboardRefusesTheOpen) {
  // A password manager's copy: the markers next to the secret.
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Removes what earlier tests left, so the markers found below are those put in here.
  ASSERT_TRUE(EmptyClipboard());
  for (const auto& [format, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"CF_UNICODETEXT", utf16le_with_zero("hunter2")},
           {"ExcludeClipboardContentFromMonitorProcessing", std::string(1, '\0')},
           {"CanIncludeInClipboardHistory", std::string(4, '\0')},
           {"Clipboard Viewer Ignore", std::string(1, '\0')}}) {
    // The text format must be given by its constant, for the same text registered as a name would
    // be a different format. The markers have no constant and are registered.
    const UINT id = format == "CF_UNICODETEXT" ? CF_UNICODETEXT : RegisterClipboardFormatW(windows::to_wide(format).c_str());
    // Clipboard data must be in movable global memory. Once SetClipboardData succeeds the block is
    // the system's, so it is not freed here.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    ASSERT_NE(SetClipboardData(id, memory), nullptr) << format;
  }
  // Held open by the other program: our open is refused, not waited out.
  EXPECT_FALSE(clipboard->open(kReader));
  EXPECT_FALSE(clipboard->get_data(kReader, kClipboardUnicodeText)) << "nothing is read without the open";
  // Must come before the reads below, which need to open the clipboard themselves.
  ASSERT_TRUE(CloseClipboard());

  EXPECT_TRUE(heard.wait_for("clipboard"));
  // The data came from this very process, yet the owner is 0: it was put in through the system's
  // calls and not through set_contents.
  EXPECT_EQ(clipboard->owner(), 0u);
  // These questions are asked with no open around them, so a copy can be recognised as marked
  // before any of its content is read.
  EXPECT_TRUE(clipboard->is_format_available("ExcludeClipboardContentFromMonitorProcessing"));
  EXPECT_TRUE(clipboard->is_format_available("Clipboard Viewer Ignore"));
  EXPECT_TRUE(clipboard->is_format_available("CanIncludeInClipboardHistory"));
  EXPECT_EQ(read("CanIncludeInClipboardHistory").value_or("x").substr(0, 4), std::string(4, '\0'));
}

TEST_F(Win32Desktop, HotKeysAreRefusedWhenTakenAndAPressReachesTheHandlerOnItsThread) {
  const Shortcut shortcut{modifier::kShift | modifier::kControl, "F9"};
  // Two separate holders play two programs: what one has registered, the system must refuse to the
  // other.
  auto holder = windows::make_win32_global_shortcuts();
  auto other_program = windows::make_win32_global_shortcuts();
  ASSERT_TRUE(holder && other_program);
  // Registered on the UI thread, where the presses are to be handled; off that thread the handler
  // adds " elsewhere", and the waits below would not find their text.
  auto registered = ui.call([&] {
    return holder->register_shortcut(shortcut, [this](const Shortcut& s, KeyState state) {
      heard.add(shortcut_display_text(s) + (state == KeyState::pressed ? " pressed" : " released") +
                (is_ui_thread() ? "" : " elsewhere"));
    });
  });
  ASSERT_TRUE(registered && *registered) << (registered ? registered->error() : registered.error());
  // The same holder is refused its own combination too, so a second call can't replace the first
  // handler.
  EXPECT_EQ(holder->register_shortcut(shortcut, {}), tl::unexpected(std::string(kShortcutTakenText)));
  EXPECT_EQ(other_program->register_shortcut(shortcut, {}), tl::unexpected(std::string(kShortcutTakenText)))
      << "the system's refusal of a combination another holder has";
  EXPECT_EQ(holder->register_shortcut({0, "Fn"}, {}), tl::unexpected(std::string("hot key not on this keyboard")));
  // The refusals above left nothing behind: the list has the one shortcut that was accepted.
  EXPECT_EQ(holder->registered(), std::vector<Shortcut>{shortcut});

  // Wine passes hot keys on only while one of its windows has the focus.
  auto window = ui.call([] {
    HWND made = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, L"Quillet hot key test");
    SetForegroundWindow(made);
    return made;
  });
  ASSERT_TRUE(window && *window != nullptr);
  // The search finds the window by its title and waits for it to appear; the second --sync waits
  // for the focus, without which the keys would go elsewhere.
  const Ran focused = run_x("xdotool", {"search", "--sync", "--name", "Quillet hot key test", "windowfocus", "--sync"});
  EXPECT_EQ(focused.status, 0) << focused.output;
  // Ctrl+Alt+F-keys arrive from X as the switch-terminal keys; Ctrl+Shift is kept.
  const Ran pressed = run_x("xdotool", {"key", "--delay", "50", "ctrl+shift+F9"});
  EXPECT_EQ(pressed.status, 0) << pressed.output;
  EXPECT_TRUE(heard.wait_for("shift+control+F9 pressed"));
  EXPECT_TRUE(heard.wait_for("shift+control+F9 released"));
  // Counted after the release has been heard, so a second report of the same press would already
  // be in the log.
  EXPECT_EQ(heard.count("shift+control+F9 pressed"), 1u);

  EXPECT_TRUE(holder->unregister(shortcut));
  EXPECT_EQ(holder->unregister(shortcut), tl::unexpected(std::string(kShortcutNotRegisteredText)));
  // Shows that unregistering reached the system and did not just clear the holder's own list.
  EXPECT_TRUE(other_program->register_shortcut(shortcut, {})) << "the system let the combination go";
  (void)ui.call([&] { DestroyWindow(*window); });
}

TEST_F(Win32Desktop, SyntheticInputPastesIntoTheFocusedWindowAndKeyStatesFollow) {
  auto clipboard = windows::open_win32_clipboard();
  ASSERT_TRUE(clipboard);
  (*clipboard)->set_contents({{std::string(kClipboardUnicodeText), utf16le_with_zero("pasted ✓")}}, 3);
  // Made on the UI thread because SetFocus works only for windows of the calling thread, and that
  // thread's loop must dispatch the keys. The EDIT control does the pasting itself on Ctrl+V.
  auto edit = ui.call([] {
    HWND top = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, L"Quillet paste test");
    HWND field = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 30, top, nullptr, nullptr, nullptr);
    SetForegroundWindow(top);
    SetFocus(field);
    return field;
  });
  ASSERT_TRUE(edit && *edit != nullptr);
  Input& input = windows::win32_input();
  // The flag is false for a press and true for a release; the result counts the events taken.
  // Control goes down alone so that its state can be read while it is held.
  EXPECT_EQ(input.send_input({{kKeyControl, false}}), 1u);
  EXPECT_TRUE(input.key_down(kKeyControl));
  // V is pressed and let go before Control is released; in another order the field would get a
  // plain letter instead of the paste.
  EXPECT_EQ(input.send_input({{kKeyV, false}, {kKeyV, true}, {kKeyControl, true}}), 3u);
  EXPECT_FALSE(input.key_down(kKeyControl)) << "the key-up wait reads the released key";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kSystemWait;
  while (std::chrono::steady_clock::now() < deadline) {
    // The keys are handled some time after send_input returns, so the text is polled. It is read
    // on the UI thread, between the messages that may change it.
    text = ui.call([&] {
            wchar_t buffer[64]{};
            GetWindowTextW(*edit, buffer, 64);
            return windows::to_utf8(buffer);
          }).value_or("");
    if (text == "pasted ✓") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(text, "pasted ✓");
  EXPECT_EQ(input.send_input({}), 0u);
  const auto level = input.integrity_level(static_cast<std::uint32_t>(GetCurrentProcessId()));
  ASSERT_TRUE(level) << level.error();
  // A lower bound and not an exact value, since the level depends on how the tests are started.
  EXPECT_GE(*level, 0x1000u);
  EXPECT_FALSE(input.integrity_level(0));
  (void)ui.call([&] { DestroyWindow(GetParent(*edit)); });
}

TEST(Win32Registry, ValuesAreWrittenReadAndRemovedInTheCurrentUsersHive) {
  Registry& registry = windows::win32_registry();
  const fs::path reg = L"C:\\windows\\system32\\reg.exe";
  const std::string key = "Software\\QuilletTest\\Settings";
  // Writing does not create the key, it fails. This needs the key to be absent at the start, which
  // the deletion at the end of the test provides for the next run.
  EXPECT_EQ(registry.write_value(key, "x", std::uint32_t{1}).error(), kRegistryKeyMissingText);
  EXPECT_EQ(registry.subkeys("Software\\QuilletTest").error(), kRegistryKeyMissingText);
  ASSERT_TRUE(registry.create_key(key));
  ASSERT_TRUE(registry.create_key(key)) << "an existing key is success";
  ASSERT_TRUE(registry.write_value(key, "Theme", std::string("dark ü")));
  ASSERT_TRUE(registry.write_value(key, "Count", std::uint32_t{7}));
  EXPECT_EQ(registry.read_text(key, "Theme"), "dark ü");
  EXPECT_EQ(registry.read_dword(key, "Count"), 7u);
  // The kind of the stored value must match the reader: a mismatch gives nothing, just as a
  // missing value does, rather than a conversion.
  EXPECT_EQ(registry.read_dword(key, "Theme"), std::nullopt) << "text is not a number";
  EXPECT_EQ(registry.read_text(key, "Count"), std::nullopt);
  EXPECT_EQ(registry.read_text(key, "Missing"), std::nullopt);
  EXPECT_EQ(registry.read_text("Software\\QuilletTest\\Nowhere", "Theme"), std::nullopt);
  // Names of direct children only, not full paths.
  EXPECT_EQ(registry.subkeys("Software\\QuilletTest"), (std::vector<std::string>{"Settings"}));
  // Asked of a separate program, so that a mistake shared by our reading and writing can't hide.
  // It needs the hive in front, while our calls take the path below it.
  const Ran queried = run(reg, {"query", "HKCU\\" + key, "/v", "Count"});
  EXPECT_EQ(queried.status, 0);
  EXPECT_NE(queried.output.find("REG_DWORD"), std::string::npos) << queried.output;
  EXPECT_NE(queried.output.find("0x7"), std::string::npos) << queried.output;
  ASSERT_TRUE(registry.delete_value(key, "Count"));
  EXPECT_TRUE(registry.delete_value(key, "Count")) << "a missing value is success";
  // reg.exe ends with a non-zero status when the value is not there.
  EXPECT_NE(run(reg, {"query", "HKCU\\" + key, "/v", "Count"}).status, 0);

  // Start at log-on: the Run value names the program.
  Autostart autostart({"QuilletTest", {"--hidden"}, {}, std::shared_ptr<Registry>(&registry, [](Registry*) {}),
                       [] { return tl::expected<fs::path, std::string>(fs::path(L"C:\\Program Files\\Quillet\\quillet.exe")); }});
  // The registry object is not the test's to free, so it is lent with a deleter that does nothing.
  // The path comes from the given function, hence an installed program's name and not the test's.
  ASSERT_TRUE(autostart.enable());
  const Ran run_value = run(reg, {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "QuilletTest"});
  EXPECT_EQ(run_value.status, 0);
  // Searched for within the output, as reg.exe prints the value's name and type as well.
  EXPECT_NE(run_value.output.find("C:\\Program Files\\Quillet\\quillet.exe"), std::string::npos) << run_value.output;
  ASSERT_TRUE(autostart.disable());
  EXPECT_NE(run(reg, {"query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "QuilletTest"}).status, 0);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuilletTest");
}

// Last: it makes the system's facilities the process's.
TEST(Win32Choice, TheProgramRunsOnTheSystemsFacilities) {
  const auto& facilities = choose_facilities();
  EXPECT_NE(facilities.name.find("win32 clipboard"), std::string::npos) << facilities.name;
  // Addresses are compared: the chosen facility must be the very object, not another one of the
  // same kind.
  EXPECT_EQ(facilities.registry, &windows::win32_registry());
  EXPECT_EQ(facilities.input, &windows::win32_input());
  system_clipboard().set_contents({{std::string(kClipboardUnicodeText), utf16le_with_zero("chosen")}}, 1);
  // Written through the general interface and read by another program, which shows that the chosen
  // clipboard is the real one.
  EXPECT_EQ(run_x("xclip", {"-selection", "clipboard", "-o"}).output, "chosen");
  const Shortcut shortcut{modifier::kShift | modifier::kControl, "F10"};
  auto holder = make_global_shortcuts();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->register_shortcut(shortcut, {}));
  // A new holder made directly from the Win32 backend meets the refusal, which it could not if the
  // chosen holder kept its keys to itself.
  EXPECT_EQ(windows::make_win32_global_shortcuts()->register_shortcut(shortcut, {}),
            tl::unexpected(std::string(kShortcutTakenText)))
      << "the chosen holder's keys are the system's";
}

// The tray icon is the shell's after show, keeps its place when the shell announces a restart
// ("TaskbarCreated" re-adds it), and is gone with the notifier.
TEST(Win32StatusNotifier, IconIsTheShellsAndSurvivesAShellRestart) {
  auto notifier = StatusNotifier::connect("", [](const std::string&, const std::string&) {});
  ASSERT_TRUE(notifier) << notifier.error();
  TrayIconSpec spec{"main", "quillet", "Quillet", {{"toggle", "Show", true}, {"exit", "Exit", false}}, {}};
  (*notifier)->show(spec);
  EXPECT_TRUE((*notifier)->registered());
  // The notifier does not hand out its window, so it is found by class name; the handle is needed
  // to ask the shell about the icon.
  HWND window = FindWindowW(L"Quillet.StatusNotifier", nullptr);
  ASSERT_NE(window, nullptr);
  // The shell answers for an icon it holds only.
  const auto shell_holds = [window] {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = window;
    // The shell knows an icon by its window and this number together, so both must match what the
    // notifier registered.
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    lstrcpyW(nid.szTip, L"Quillet");
    // NIM_MODIFY fails for an icon the shell does not hold, which makes it usable as a question.
    // It also sets the tooltip back to "Quillet".
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
  };
  EXPECT_TRUE(shell_holds());
  spec.tooltip = "Quillet (2)";
  (*notifier)->show(spec);
  EXPECT_TRUE((*notifier)->registered());
  // As after Explorer's restart: the shell has lost the icon and says so.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = window;
  gone.uID = 1;
  // Deleted behind the notifier's back: it gets no word of this until the message below.
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &gone));
  EXPECT_FALSE(shell_holds());
  // The same name gives the same message number throughout the session, so this is the one the
  // notifier knows. SendMessageW returns after the message was handled, so no wait is needed
  // before the next check.
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(shell_holds());
  EXPECT_TRUE((*notifier)->registered());
  // The arrow reaches the owning pointer inside the result, so this destroys the notifier; its
  // window must then be gone as well.
  notifier->reset();
  EXPECT_EQ(FindWindowW(L"Quillet.StatusNotifier", nullptr), nullptr);
}

// The program's icon is its mark: read back from the icon handle, the colour bitmap holds the
// mark's pixels with their alpha (clear corners, an opaque dark sheet, the blue quill).
TEST(Win32StatusNotifier, TheProgramsIconIsItsMarkWithItsAlpha) {
  for (const int size : {16, 32}) {
    HICON icon = windows::make_mark_icon(size);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    // Makes copies of both bitmaps, which the caller has to delete, apart from the icon itself.
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = size;
    // A negative height puts the top row first, so read[0] is the top left pixel and the order
    // matches that of mark_pixels.
    format.bmiHeader.biHeight = -size;  // top-down
    format.bmiHeader.biPlanes = 1;
    // At 32 bits rows need no padding, so size * size numbers hold the picture exactly, each with
    // alpha in its top byte.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> read(static_cast<std::size_t>(size * size));
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(size), read.data(), &format, DIB_RGB_COLORS), size);
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);

    int made = 0;
    const auto mark = windows::mark_pixels(size, made);
    EXPECT_EQ(made, size);
    // Given both ends, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), mark.begin(), mark.end())) << size;
    EXPECT_EQ(read[0] >> 24, 0u) << "the sheet's rounded corner is clear";
    // The pixel a quarter in from the left and the top: index 4 * 16 + 4 = 68 at size 16, and 8 *
    // 32 + 8 = 264 at size 32.
    const std::uint32_t sheet = read[static_cast<std::size_t>(size / 4 * size + size / 4)];
    EXPECT_EQ(sheet >> 24, 0xFFu);
    // The brightest of red, green and blue is tested, so all three must be below 0x60 for the
    // sheet to count as dark.
    EXPECT_LT(std::max({(sheet >> 16) & 0xFF, (sheet >> 8) & 0xFF, sheet & 0xFF}), 0x60u) << std::hex << sheet;
    // One opaque pixel is enough, with strong blue that exceeds red by more than 0x30; the second
    // condition keeps white and light grey from passing.
    EXPECT_TRUE(std::any_of(read.begin(), read.end(), [](std::uint32_t p) {
      return (p >> 24) == 0xFF && (p & 0xFF) >= 0xC0 && (p & 0xFF) > ((p >> 16) & 0xFF) + 0x30;
    })) << "the quill's blue";
  }
}

}  // namespace
}  // namespace platform
