// The paste target and the synthetic paste on the desktop, input and clipboard models: what is
// typed where, and every refusal leaving no keystroke behind.
#include "clipboard/paste.hpp"

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "clipboard/clipboard_history.hpp"
#include "base/try.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"
#include "platform/testing/clipboard_model.hpp"

namespace quillet::clipboard_history {
namespace {

using platform::KeyInput;
using platform::SentKey;

// Runs the capture, caret and paste functions against models of the desktop, input and clipboard,
// with a manual clock in place of real waiting. PasteFixture captures an editor as the target,
// then moves the foreground away, which is the state a paste starts from. A test changes the
// models or the request, calls paste(), and compares the reply with the keystrokes recorded by the
// input model. Changes that must happen in the middle of a wait go through `on_sleep`.
constexpr std::uint64_t kEditor = 10;
constexpr std::uint64_t kEditField = 11;
constexpr std::uint32_t kEditorProcess = 500;
constexpr std::uint32_t kEditorThread = 501;
constexpr std::uint32_t kOwnProcess = 1;

// A `root` left at 0 marks a window that is no child; the edit field passes the editor's id
// instead.
platform::DesktopWindow window(std::uint64_t id, std::uint32_t process, std::uint32_t thread, platform::PixelRect rect,
                               std::uint64_t root = 0) {
  platform::DesktopWindow w;
  w.id = id;
  w.process = process;
  w.thread = thread;
  w.rect = rect;
  w.root = root;
  return w;
}

// The constructor's order matters: the target is captured while the editor is in front, and
// `written` is read last, so any later clipboard write makes the request stale.
struct PasteFixture {
  PasteFixture() {
    desktop.put_window(window(kEditor, kEditorProcess, kEditorThread, {100, 200, 400, 300}));
    desktop.put_window(window(kEditField, kEditorProcess, kEditorThread, {110, 220, 300, 40}, kEditor));
    // The program's own window belongs to thread 2, the same id that `system` receives as the
    // reader thread.
    desktop.put_window(window(20, kOwnProcess, 2, {}));
    // The focus comes first, then the caret window, then the caret's rectangle within that window.
    input.set_thread_info(kEditorThread, {kEditField, kEditField, {5, 10, 1, 16}});
    desktop.set_foreground(kEditor);
    target = capture_paste_target(desktop, input).value();
    // The clipboard window takes the foreground; the write has happened.
    desktop.set_foreground(20);
    written = clipboard.sequence_number();
    request.target = target;
  }
  UseReply paste() { return paste_into_target(system, shared, request, written); }
  // The expected events, each paired with the editor as the window that receives it.
  std::vector<SentKey> ctrl_v() const {
    return {{{0x11, false}, kEditor}, {{0x56, false}, kEditor}, {{0x56, true}, kEditor}, {{0x11, true}, kEditor}};
  }

  base::ManualClock clock;
  // Declaration order matters: `input` is built from `desktop`, and `system` from the three
  // models.
  platform::DesktopModel desktop{kOwnProcess};
  platform::InputModel input{desktop};
  platform::ClipboardModel clipboard;
  std::function<void()> on_sleep;
  PasteSystem system{desktop, input, clipboard, kOwnProcess, 2,
                     [this](std::chrono::milliseconds d) {
                       // The clock moves before the hook runs, so a hook sees the time after the
                       // sleep.
                       clock.advance(d);
                       if (on_sleep) on_sleep();
                     },
                     [this] { return clock.steady_now(); }};
  Shared shared;
  PasteTarget target;
  UseRequest request;
  std::uint32_t written = 0;
};

TEST(Paste, TheTargetIsTheForegroundWindowWithItsFocus) {
  PasteFixture f;
  EXPECT_EQ(f.target.window, kEditor);
  EXPECT_EQ(f.target.focus, kEditField);
  EXPECT_EQ(f.target.process_id, kEditorProcess);
  EXPECT_EQ(f.target.thread_id, kEditorThread);
  f.desktop.set_foreground(0);
  EXPECT_EQ(capture_paste_target(f.desktop, f.input), base::fail(kNoPasteTargetText));
  f.desktop.set_foreground(kEditor);
  // The window is still found, but its thread can no longer be read, which leads to the second
  // refusal.
  f.input.forget_thread(kEditorThread);
  EXPECT_EQ(capture_paste_target(f.desktop, f.input), base::fail(kTargetFocusUnreadableText));
}

TEST(Paste, TheCaretIsFoundOnlyWhereTheTargetStillHasIt) {
  PasteFixture f;
  EXPECT_FALSE(locate_target_caret(f.desktop, f.input, f.target));  // not in the foreground
  f.desktop.set_foreground(kEditor);
  // The field's origin (110, 220) plus the caret's (5, 10) and its height of 16.
  EXPECT_EQ(locate_target_caret(f.desktop, f.input, f.target), (platform::PixelPoint{115, 246}));
  EXPECT_TRUE(is_target_focus_unchanged(f.desktop, f.input, f.target));
  // 30 + 16 = 46 exceeds the field's height of 40.
  f.input.set_thread_info(kEditorThread, {kEditField, kEditField, {5, 30, 1, 16}});  // below the client area
  EXPECT_FALSE(locate_target_caret(f.desktop, f.input, f.target));
  // Only the focus differs now; the caret itself would be accepted.
  f.input.set_thread_info(kEditorThread, {kEditor, kEditField, {5, 10, 1, 16}});
  EXPECT_FALSE(locate_target_caret(f.desktop, f.input, f.target));
  EXPECT_FALSE(is_target_focus_unchanged(f.desktop, f.input, f.target));
}

TEST(Paste, CtrlVGoesToTheRestoredTargetOnceTheKeysAreUp) {
  PasteFixture f;
  // Same id, process and thread, so the captured target still matches the minimized window.
  auto minimized = window(kEditor, kEditorProcess, kEditorThread, {100, 200, 400, 300});
  minimized.iconic = true;
  f.desktop.put_window(minimized);
  f.input.set_key(0x11, true);  // Ctrl still held from the shortcut
  int rounds = 0;
  f.on_sleep = [&] {
    // The fifth sleep ends at 50 ms, well inside the wait for released keys.
    if (++rounds == 5) f.input.set_key(0x11, false);
  };
  ASSERT_TRUE(f.paste());
  EXPECT_EQ(f.input.sent(), f.ctrl_v());
  EXPECT_FALSE(f.desktop.window(kEditor)->iconic);
  EXPECT_TRUE(f.request.focus_token->load());
}

TEST(Paste, CopyModeHandsTheFocusBackWithoutKeystrokes) {
  PasteFixture f;
  f.request.paste = false;
  f.input.set_integrity_level(kEditorProcess, 0x3000);  // elevated: no refusal without keystrokes
  // The focus sits on the editor rather than the field, which forces the path that attaches the
  // threads; hence the one attachment expected below.
  f.input.set_thread_info(kEditorThread, {kEditor, 0, {}});
  ASSERT_TRUE(f.paste());
  EXPECT_TRUE(f.input.sent().empty());
  EXPECT_EQ(f.desktop.foreground(), kEditor);
  EXPECT_EQ(f.input.thread_info(kEditorThread)->focus, kEditField);
  EXPECT_EQ(f.input.attachments(), 1u);
}

TEST(Paste, RefusalsSendNoKeystroke) {
  struct Case {
    const char* name;
    std::function<void(PasteFixture&)> arrange;
    std::string_view text;
  };
  const std::vector<Case> cases{
      {"elevated target", [](PasteFixture& f) { f.input.set_integrity_level(kEditorProcess, 0x3000); },
       kTargetElevatedText},
      {"unreadable target", [](PasteFixture& f) { f.input.set_integrity_level(kEditorProcess, std::nullopt); },
       kIntegrityUnreadableText},
      {"cancelled", [](PasteFixture& f) { f.request.cancel_token->store(true); }, kSessionReplacedText},
      {"clipboard replaced", [](PasteFixture& f) { f.clipboard.set_contents({{"CF_UNICODETEXT", "x"}}); },
       kSessionReplacedText},
      {"target closed", [](PasteFixture& f) { f.desktop.destroy_window(kEditField); }, kTargetChangedText},
      {"Ctrl held too long", [](PasteFixture& f) { f.input.set_key(0x11, true); }, kReleaseKeysText},
      {"replaced while keys are held",
       [](PasteFixture& f) {
         // The digit 1 keeps the loop waiting. The first sleep replaces the clipboard, and the
         // next round notices the new sequence number.
         f.input.set_key(0x31, true);
         f.on_sleep = [&f] { f.clipboard.set_contents({{"CF_UNICODETEXT", "y"}}); };
       },
       kSessionReplacedText},
      {"target never comes to the front", [](PasteFixture&) {}, kFocusNotRestoredText},
  };
  for (const auto& c : cases) {
    PasteFixture f;
    c.arrange(f);
    if (std::string_view(c.name) == "target never comes to the front") {
      // Something else takes the foreground back at once.
      (void)f.desktop.hook_window_events(
          platform::WindowEvent::foreground, platform::WindowEvent::foreground, false,
          [&f](platform::WindowEvent, platform::DesktopWindowId window, std::int32_t, std::int32_t) {
            // Each time the editor comes to the front the hook puts window 20 back, so the rounds
            // run out and the focus test refuses.
            if (window == kEditor) f.desktop.set_foreground(20);
          });
    }
    EXPECT_EQ(f.paste(), base::fail(c.text)) << c.name;
    EXPECT_TRUE(f.input.sent().empty()) << c.name;
  }
}

TEST(Paste, APartialInsertionReleasesTheKeys) {
  PasteFixture f;
  // Only Ctrl down and V down get in. The two releases that follow bring the record to four
  // events.
  f.input.limit_next_send(2);
  EXPECT_EQ(f.paste(), base::fail(kPasteRefusedText));
  const auto sent = f.input.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].input, (KeyInput{0x56, true}));
  EXPECT_EQ(sent[3].input, (KeyInput{0x11, true}));
}

}  // namespace
}  // namespace quillet::clipboard_history
