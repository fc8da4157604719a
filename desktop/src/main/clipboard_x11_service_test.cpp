// The capture pipeline on an X server of the test's own: the X clipboard stands as the system
// clipboard, its change notices drive the history as the UI thread's receiver would, and what
// other programs read (xclip) is what the history wrote. The program's own use is recognised
// once by its notice and not captured again; another program's copy after it is.
#include "main/clipboard_service.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/merge.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/store.hpp"
#include "clipboard/testing/utf16.hpp"
#include "main/router_harness.hpp"
#include "platform/facilities.hpp"
#include "platform/testing/clipboard_model.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"
#include "platform/testing/models.hpp"
#include "platform/testing/key_recorder.hpp"
#include "platform/testing/xvfb.hpp"
#include "platform/x11_clipboard.hpp"
#include "platform/x11_input.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <thread>

namespace quillet::clipboard_x11_service_test {
namespace {

using namespace clipboard_history;
using clipboard_history::test_support::utf16z;
using platform::test_support::on_path;
using platform::test_support::Xvfb;
using quillet::test_support::RouterHarness;
using namespace std::chrono_literals;

// The X clipboard's notices, counted.
class Notices {
 public:
  void heard() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool wait_past(int seen) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xclip")) GTEST_SKIP() << "Xvfb or xclip is not installed";
    server_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(server_->name().empty());
    auto opened = platform::open_x11_clipboard(server_->name(), [this] { notices_.heard(); });
    ASSERT_TRUE(opened) << opened.error();
    clipboard_ = std::move(*opened);
    auto facilities = platform::model_facilities();
    facilities.clipboard = clipboard_.get();
    platform::install_facilities(std::move(facilities));
    h_ = std::make_unique<RouterHarness>(nullptr, clock_);
    h_->app().manage(service_);
    ReaderPorts ports;
    ports.sleep = [this](std::chrono::milliseconds d) { clock_.advance(d); };
    ASSERT_TRUE(start_clipboard_service(h_->app(), std::move(ports)));
  }
  void TearDown() override {
    if (h_) service_->end_reader();
    h_.reset();
    platform::install_facilities(platform::model_facilities());
    clipboard_.reset();
  }

  // The receiver's turn on the UI thread, once the X notice has come.
  void notice_after(int seen) {
    ASSERT_TRUE(notices_.wait_past(seen));
    handle_clipboard_update(h_->app());
    ASSERT_TRUE(service_->shared()->wait_idle(clock_, std::chrono::seconds(2)));
  }
  std::vector<std::string> texts() {
    auto listed = h_->notes().storage().run([&](storage::OpenStore& store) -> tl::expected<HistoryList, std::string> {
      auto* db = QUILLET_TRY(open_clipboard_history(store));
      return list_history_entries(*db, "", 20);
    });
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> out;
    if (listed) {
      for (const auto& entry : listed->entries) out.push_back(entry.kind + ":" + entry.text);
    }
    return out;
  }
  std::string xclip_out(const std::string& target = "UTF8_STRING") {
    const std::string file = (folder_.path() / "out").string();
    EXPECT_EQ(platform::test_support::run_on(
                  server_->name(), {"sh", "-c", "xclip -selection clipboard -o -t " + target + " > " + file}),
              0);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  storage::test_support::TempDir folder_;
  std::unique_ptr<Xvfb> server_;
  Notices notices_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  base::ManualClock clock_;
  std::unique_ptr<RouterHarness> h_;
  std::shared_ptr<Service> service_ = std::make_shared<Service>();
};

// Another program's window with its focused field, where the user was typing.
PasteTarget editor_target() {
  auto& desktop = platform::desktop_model();
  platform::DesktopWindow editor;
  editor.id = 0xE0;
  editor.process = 0xE1;
  editor.thread = 0xE2;
  desktop.put_window(editor);
  platform::input_model().set_thread_info(editor.thread, {editor.id, 0, {}});
  desktop.set_foreground(editor.id);
  auto target = capture_paste_target(desktop, platform::input_model()).value();
  desktop.set_foreground(0);
  return target;
}

TEST_F(X11Capture, AUsedEntryIsWhatOtherProgramsReadAndItsOwnNoticeIsNotCapturedAgain) {
  const int before = notices_.count();
  ASSERT_EQ(platform::test_support::run_on(server_->name(),
                                           {"sh", "-c", "printf 'copied first' | xclip -selection clipboard -i"}),
            0);
  notice_after(before);
  EXPECT_EQ(texts(), std::vector<std::string>{"text:copied first"});

  const std::string used = "from history 文字\n\tand a tab";
  UseRequest use;
  use.formats = {{"CF_UNICODETEXT", utf16z(used)}, {"HTML Format", build_cf_html("<b>from</b> history")}};
  use.paste = false;
  use.target = editor_target();
  use.generation = service_->shared()->generation->load();
  auto reply = use.reply->get_future();
  const int seen = notices_.count();
  ASSERT_TRUE(send_reader_request(*service_, std::move(use)));
  ASSERT_TRUE(reply.get());
  EXPECT_EQ(xclip_out(), used);
  EXPECT_EQ(xclip_out("text/html"), "<b>from</b> history");

  // The write's own change of owner: one notice, recognised, nothing stored.
  const auto skipped = service_->shared()->copy_state().skipped;
  notice_after(seen);
  EXPECT_EQ(notices_.count(), seen + 1);
  EXPECT_EQ(texts(), std::vector<std::string>{"text:copied first"});
  EXPECT_EQ(service_->shared()->copy_state().skipped, skipped + 1);

  const int later = notices_.count();
  ASSERT_EQ(platform::test_support::run_on(server_->name(),
                                           {"sh", "-c", "printf 'copied after' | xclip -selection clipboard -i"}),
            0);
  notice_after(later);
  EXPECT_EQ(texts(), (std::vector<std::string>{"text:copied after", "text:copied first"}));
}

using Recorder = platform::test_support::KeyRecorder;

// The desktop as the X server has it, from the test's own calls: the foreground is the
// top-level window with the input focus, and giving it the foreground gives it the focus.
class XDesktop final : public platform::Desktop {
 public:
  XDesktop(platform::Input& input, Window known) : input_(input), known_(known) {}
  std::uint32_t own_process() const override { return 1; }
  platform::DesktopWindowId foreground() const override {
    const auto info = input_.thread_info(kThread);
    return info ? info->focus : 0;
  }
  std::optional<platform::DesktopWindow> window(platform::DesktopWindowId id) const override {
    if (id != known_) return std::nullopt;
    platform::DesktopWindow window;
    window.id = id;
    window.process = 2;
    window.thread = kThread;
    return window;
  }
  platform::DesktopWindowId window_from_point(platform::PixelPoint) const override { return 0; }
  tl::expected<platform::HookId, std::string> create_receiver(platform::ReceiverProc) override { return 1; }
  tl::expected<platform::HookId, std::string> register_power_notification(platform::HookId) override { return 1; }
  tl::expected<platform::HookId, std::string> hook_window_events(platform::WindowEvent, platform::WindowEvent, bool,
                                                                 platform::WindowEventProc) override {
    return 1;
  }
  tl::expected<platform::HookId, std::string> hook_mouse(platform::MouseProc) override { return 1; }
  bool release(platform::HookId) override { return true; }
  void set_foreground(platform::DesktopWindowId id) override { (void)input_.set_focus(id); }
  void restore_window(platform::DesktopWindowId) override {}

  static constexpr std::uint32_t kThread = 7;

 private:
  platform::Input& input_;
  Window known_;
};

TEST(X11Paste, CtrlVIsTypedIntoTheWindowTheUserWasTypingInOnceTheShortcutsKeysAreUp) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  Xvfb server;
  ASSERT_FALSE(server.name().empty());
  auto input = platform::open_x11_input(server.name());
  ASSERT_TRUE(input) << input.error();
  Recorder editor(server.name());
  XDesktop desktop(**input, editor.window());

  // The shortcut is pressed while the user types in the editor: its target is recorded.
  ASSERT_EQ(platform::test_support::run_on(server.name(), {"xdotool", "keydown", "ctrl+grave"}), 0);
  const auto target = capture_paste_target(desktop, **input);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->window, editor.window());
  // The clipboard window takes the focus meanwhile.
  Recorder clipboard_window(server.name());
  ASSERT_NE(desktop.foreground(), editor.window());

  Shared shared;
  UseRequest request;
  request.target = *target;
  auto& clipboard = platform::clipboard_model();
  const std::uint32_t written = clipboard.sequence_number();
  base::ManualClock clock;
  int sleeps = 0;
  // The user lets go of the keys while the paste waits for them.
  const PasteSystem system{desktop,
                           **input,
                           clipboard,
                           1,
                           0,
                           [&](std::chrono::milliseconds d) {
                             clock.advance(d);
                             if (++sleeps == 5) {
                               (void)platform::test_support::run_on(server.name(), {"xdotool", "keyup", "ctrl+grave"});
                             }
                           },
                           [&] { return clock.steady_now(); }};
  const auto pasted = paste_into_target(system, shared, request, written);
  ASSERT_TRUE(pasted) << pasted.error();
  EXPECT_GE(sleeps, 5);
  EXPECT_EQ(desktop.foreground(), editor.window());

  // The paste waited for the release, which the clipboard window (then focused) got; the editor
  // saw the shortcut go down, and then Ctrl+V alone.
  const auto released = clipboard_window.wait_for(2);
  ASSERT_EQ(released.size(), 2U);
  EXPECT_TRUE(!released[0].press && !released[1].press);
  const auto keys = editor.wait_for(6);
  ASSERT_EQ(keys.size(), 6U);
  EXPECT_TRUE(keys[0].press && keys[0].sym == XK_Control_L);
  EXPECT_TRUE(keys[1].press && keys[1].sym == XK_grave);
  EXPECT_TRUE(keys[2].press && keys[2].sym == XK_Control_L);
  EXPECT_TRUE(keys[3].press && keys[3].sym == XK_v && keys[3].control);
  EXPECT_TRUE(!keys[4].press && keys[4].sym == XK_v);
  EXPECT_TRUE(!keys[5].press && keys[5].sym == XK_Control_L);
  EXPECT_EQ(clipboard_window.wait_for(0).size(), 2U);
}

TEST(X11Paste, KeysHeldPastTheWaitTypeNothing) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  Xvfb server;
  ASSERT_FALSE(server.name().empty());
  auto input = platform::open_x11_input(server.name());
  ASSERT_TRUE(input) << input.error();
  Recorder editor(server.name());
  XDesktop desktop(**input, editor.window());
  const auto target = capture_paste_target(desktop, **input);
  ASSERT_TRUE(target) << target.error();
  ASSERT_EQ(platform::test_support::run_on(server.name(), {"xdotool", "keydown", "shift"}), 0);
  Shared shared;
  UseRequest request;
  request.target = *target;
  auto& clipboard = platform::clipboard_model();
  base::ManualClock clock;
  const PasteSystem system{desktop,        **input, clipboard, 1, 0, [&](std::chrono::milliseconds d) { clock.advance(d); },
                           [&] { return clock.steady_now(); }};
  EXPECT_EQ(paste_into_target(system, shared, request, clipboard.sequence_number()), base::fail(kReleaseKeysText));
  ASSERT_EQ(platform::test_support::run_on(server.name(), {"xdotool", "keyup", "shift"}), 0);
  // Only the user's own Shift reached the editor.
  const auto keys = editor.wait_for(2);
  ASSERT_EQ(keys.size(), 2U);
  EXPECT_EQ(keys[0].sym, XK_Shift_L);
  EXPECT_EQ(keys[1].sym, XK_Shift_L);
}

}  // namespace
}  // namespace quillet::clipboard_x11_service_test
