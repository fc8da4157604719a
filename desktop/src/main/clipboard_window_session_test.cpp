// The clipboard window's sessions in a running program on a manual clock: the shortcut opening
// at the caret (the quick lookup, the caret worker, the pointer), advancing and closing; the
// page's ready and show; the failures that hide the session; the hide in two stages with its
// outside-click watch; and focus loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/clipboard_history.hpp"
#include "clipboard/window_opening.hpp"
#include "island/layout.hpp"
#include "island/lifecycle_window.hpp"
#include "island/motion_host.hpp"
#include "main/clipboard_service.hpp"
#include "main/router_harness.hpp"
#include "platform/monitors.hpp"
#include "platform/testing/desktop_model.hpp"
#include "platform/testing/input_model.hpp"
#include "platform/testing/pointer_model.hpp"
#include "platform/testing/monitors_model.hpp"

namespace quillet {
namespace {

namespace window = clipboard_history::window;
using namespace std::chrono_literals;
using framework::Response;
using Events = std::vector<std::string>;  // "label event payload"

constexpr std::uint64_t kEditor = 0xE0;

class Sessions {
 public:
  Sessions() {
    platform::monitor_model().set_monitors({{"A", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5}});
    h.app().manage(service);
    h.app().manage(state);
    h.app().manage(host);
    install_clipboard_window_seams(h.app());
    auto& seams = state->seams();
    seams.desktop = &desktop;
    seams.input = &input;
    seams.pointer = &pointer;
    seams.caret_queue = [this] { return caret_queue; };
    seams.open_window = [](const framework::AppHandle& app) {
      framework::WindowConfig config;
      config.label = "clipboard";
      config.visible = false;
      config.focused = false;
      return app.create_window(config);
    };
    for (const char* label : {"main", "clipboard"}) {
      for (const char* event : {"clipboard-show", "clipboard-advance", "clipboard-hide", "island-error"}) {
        h.app().events().listen_native(event, framework::EventTarget::any_label(label),
                                       [this, label](const framework::EventMessage& m) {
                                         std::lock_guard lock(mutex_);
                                         events_.push_back(std::string(label) + " " + m.event + " " + m.payload);
                                       });
      }
    }
    pointer.move_to({700, 500});
  }

  // Another program's editor in front, its caret at (100, 200) on the screen when `caret`.
  void editor_in_front(bool caret) {
    platform::DesktopWindow editor;
    editor.id = kEditor;
    editor.process = 0xE1;
    editor.thread = 0xE2;
    editor.rect = {50, 150, 800, 600};
    desktop.put_window(editor);
    input.set_thread_info(editor.thread, {kEditor, caret ? kEditor : 0, {50, 32, 2, 18}});
    desktop.set_foreground(kEditor);
  }
  void press() {
    ASSERT_TRUE(h.app().ui_thread().call([app = h.app()] { window::toggle_clipboard_window(app); }));
  }
  std::string call(std::string_view name, const std::string& body) {
    const Response r = h.invoke_direct("clipboard", name, body);
    return r.kind == Response::Kind::error ? "error: " + r.text : r.text;
  }
  // Events so far, sorted; waits (in real time, briefly) for the tasks until one contains `until`.
  Events events(std::string_view until = {}) {
    const auto seen = [&] {
      std::lock_guard lock(mutex_);
      return until.empty() || std::any_of(events_.begin(), events_.end(), [&](const std::string& e) {
               return e.find(until) != std::string::npos;
             });
    };
    for (int i = 0; i < 2000 && !seen(); ++i) std::this_thread::sleep_for(1ms);
    settle();
    std::lock_guard lock(mutex_);
    auto taken = std::exchange(events_, {});
    std::sort(taken.begin(), taken.end());
    return taken;
  }
  // Waits (in real time, briefly) for the opening task to place the window.
  framework::Position placed_at(framework::Position expected) const {
    for (int i = 0; i < 2000; ++i) {
      if (const auto w = h.app().get_window("clipboard")) {
        if (const auto p = w->outer_position(); p && *p == expected) return *p;
      }
      std::this_thread::sleep_for(1ms);
    }
    return position();
  }
  // The page's part: ready, then the window shown for the announced session.
  void ready() { EXPECT_EQ(call("clipboard_ready", "{}"), "null"); }
  framework::Window clipboard() const { return h.app().get_window("clipboard").value(); }
  framework::Position position() const { return clipboard().outer_position().value(); }
  bool visible() const { return clipboard().is_visible().value(); }
  void settle() {
    for (int i = 0; i < 3; ++i) (void)h.app().ui_thread().call([] {});
  }

  // An opened session shown by its page; its number.
  std::uint64_t shown_session() {
    press();
    const auto id = state->with_record([](const window::SessionRecord& r) { return r.session; });
    EXPECT_FALSE(events("clipboard-show").empty());
    EXPECT_EQ(call("clipboard_show", R"({"session":)" + std::to_string(id) + R"(,"advance":0,"animate":true})"), "null");
    return id;
  }
  // Waits (in real time, briefly) for the window to be shown or hidden.
  bool visible_after(bool expected) const {
    for (int i = 0; i < 2000 && visible() != expected; ++i) std::this_thread::sleep_for(1ms);
    return visible();
  }

  base::ManualClock clock;
  test_support::RouterHarness h{nullptr, clock};
  platform::DesktopModel desktop{1};
  platform::InputModel input{desktop};
  platform::PointerModel pointer;
  std::shared_ptr<clipboard_history::CaretChannel> caret_queue;
  std::shared_ptr<clipboard_history::Service> service = std::make_shared<clipboard_history::Service>();
  std::shared_ptr<window::ClipboardWindow> state = std::make_shared<window::ClipboardWindow>(clock);
  std::shared_ptr<island::MotionHost> host = std::make_shared<island::MotionHost>();

 private:
  std::mutex mutex_;
  Events events_;
};

TEST(ClipboardSessions, OpensAtTheCaretAnnouncesAReadyPageAdvancesAndCloses) {
  Sessions s;
  s.editor_in_front(true);
  s.press();
  // A page that is not ready yet is not told; it asks when it is.
  EXPECT_EQ(s.placed_at({118, 218}), (framework::Position{118, 218}));
  EXPECT_EQ(s.events(), Events{});
  EXPECT_EQ(s.clipboard().inner_size().value(), (framework::Size{558, 660}));
  s.clock.advance(500ms);
  s.press();
  EXPECT_EQ(s.events("advance"), Events{R"(clipboard clipboard-advance {"session":1,"advance":1})"});
  EXPECT_EQ(s.call("clipboard_ready", "{}"), R"({"session":1,"advance":1})");
  // 1.5 s after the last press the shortcut closes the session.
  s.clock.advance(1500ms);
  s.press();
  EXPECT_EQ(s.events("hide"), Events{R"(clipboard clipboard-hide {"session":1,"advance":0})"});
  EXPECT_EQ(s.call("clipboard_ready", "{}"), "null");

  // The page is ready now: the next opening is announced to every window.
  s.press();
  EXPECT_EQ(s.events("show"), (Events{R"(clipboard clipboard-show {"session":2,"advance":0})",
                                      R"(main clipboard-show {"session":2,"advance":0})"}));
  EXPECT_EQ(s.call("clipboard_show", R"({"session":1,"animate":true})"), "error: 剪贴板会话已关闭");
  EXPECT_EQ(s.call("clipboard_show", R"({"session":2,"animate":true})"), "null");
  EXPECT_TRUE(s.visible());
  EXPECT_TRUE(s.clipboard().is_focused().value());
  EXPECT_EQ(island::clipboard_click_record(s.h.app()).session, 2u);
  EXPECT_EQ(island::clipboard_click_record(s.h.app()).window, island::native_window_handle(s.clipboard())->value);

  // An entry use in progress: the shortcut closes instead of advancing.
  ASSERT_TRUE(s.state->begin_use(2));
  s.clock.advance(100ms);
  s.press();
  EXPECT_EQ(s.events("hide"), Events{R"(clipboard clipboard-hide {"session":2,"advance":0})"});
}

TEST(ClipboardSessions, TheCaretWorkerWithinItsBudgetElseThePointer) {
  Sessions s;
  s.caret_queue = std::make_shared<clipboard_history::CaretChannel>();
  s.ready();
  s.editor_in_front(false);  // no caret for the quick lookup

  s.press();
  auto asked = s.caret_queue->receive();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->target.window, kEditor);
  EXPECT_EQ(asked->deadline, s.clock.steady_now() + 350ms);
  asked->reply.lock()->set_value(platform::PixelPoint{300, 418});
  asked->answered();
  EXPECT_FALSE(s.events("show").empty());
  EXPECT_EQ(s.position(), (framework::Position{318, 380}));

  // A worker that does not answer in time: the window opens at the pointer.
  s.clock.advance(1500ms);
  s.press();
  EXPECT_FALSE(s.events("hide").empty());
  s.press();
  asked = s.caret_queue->receive();
  ASSERT_TRUE(asked);
  s.clock.advance(350ms);
  EXPECT_FALSE(s.events("show").empty());
  EXPECT_EQ(s.position(), (framework::Position{718, 380}));
  EXPECT_TRUE(asked->reply.expired());  // the worker's late answer reaches nobody
}

TEST(ClipboardSessions, FailedOpeningsAndAShowForALostTargetHideTheSession) {
  Sessions s;
  s.ready();
  // Neither a caret nor a pointer position.
  s.pointer.set_readable(false);
  s.press();
  EXPECT_EQ(s.events("island-error"), (Events{R"(clipboard clipboard-hide {"session":1,"advance":0})",
                                              R"(main island-error "剪贴板历史窗口无法打开，请重试")"}));
  EXPECT_FALSE(s.state->session());

  // The target lost the foreground before the page showed the window.
  s.pointer.set_readable(true);
  s.editor_in_front(true);
  s.press();
  EXPECT_FALSE(s.events("show").empty());
  s.desktop.set_foreground(0);
  EXPECT_EQ(s.call("clipboard_show", R"({"session":2,"animate":false})"), "error: 原目标焦点已改变");
  EXPECT_FALSE(s.state->session());
  EXPECT_FALSE(s.visible());
}

TEST(ClipboardSessions, OpeningWhileTheClipboardWindowIsInFrontKeepsThePreviousTarget) {
  Sessions s;
  s.ready();
  s.editor_in_front(true);
  s.press();
  EXPECT_FALSE(s.events("show").empty());
  EXPECT_EQ(s.call("clipboard_show", R"({"session":1,"animate":false})"), "null");
  s.clock.advance(1500ms);
  s.press();  // closes
  // The clipboard window itself is the foreground window now.
  platform::DesktopWindow own;
  own.id = island::native_window_handle(s.clipboard())->value;
  own.process = 1;
  own.thread = 7;
  s.desktop.put_window(own);
  s.input.set_thread_info(7, {own.id, 0, {}});
  s.desktop.set_foreground(own.id);
  s.press();
  EXPECT_FALSE(s.events("session\":2").empty());
  const auto target = s.state->with_record([](const window::SessionRecord& r) { return r.target; });
  ASSERT_TRUE(target);
  EXPECT_EQ(target->window, kEditor);
}

TEST(ClipboardSessions, AHideFadesAtOnceAndHidesTheWindow110msLaterUnlessReopened) {
  Sessions s;
  s.ready();
  const auto first = s.shown_session();
  EXPECT_EQ(island::clipboard_click_record(s.h.app()).session, first);
  EXPECT_EQ(s.call("clipboard_close", R"({"session":)" + std::to_string(first) + "}"), "null");
  EXPECT_FALSE(s.events("clipboard-hide").empty());
  // The outside-click watch ends with the fade; the window stays for the fade's length.
  EXPECT_EQ(island::clipboard_click_record(s.h.app()).session, 0u);
  s.clock.advance(109ms);
  s.settle();
  EXPECT_TRUE(s.visible());
  s.clock.advance(1ms);
  EXPECT_FALSE(s.visible_after(false));

  // Reopened within the 110 ms: the late hide of the old session leaves the new one alone.
  const auto second = s.shown_session();
  s.host->clipboard_outside_click(second);  // the island's mouse hook saw a press outside
  EXPECT_FALSE(s.events("clipboard-hide").empty());
  s.clock.advance(50ms);
  const auto third = s.shown_session();
  s.clock.advance(60ms);
  s.settle();
  EXPECT_TRUE(s.visible_after(true));
  EXPECT_EQ(island::clipboard_click_record(s.h.app()).session, third);
  EXPECT_TRUE(window::is_current_clipboard_session(s.h.app(), third));
  // A hide of an old session changes nothing.
  EXPECT_EQ(s.call("clipboard_close", R"({"session":)" + std::to_string(second) + "}"), "null");
  EXPECT_TRUE(window::is_current_clipboard_session(s.h.app(), third));
}

TEST(ClipboardSessions, FocusLossHidesAShownWindowUnlessAPasteHandedTheFocusOn) {
  Sessions s;
  s.ready();
  s.editor_in_front(true);
  const auto session = s.shown_session();
  window::hide_clipboard_window_if_unfocused(s.h.app());
  EXPECT_TRUE(window::is_current_clipboard_session(s.h.app(), session));

  ASSERT_TRUE(s.clipboard().lose_focus());
  const auto use = s.state->begin_use(session);
  ASSERT_TRUE(use);
  use->focus_token->store(true);
  window::hide_clipboard_window_if_unfocused(s.h.app());
  EXPECT_TRUE(window::is_current_clipboard_session(s.h.app(), session));

  s.state->finish_use(session, false);
  window::hide_clipboard_window_if_unfocused(s.h.app());
  EXPECT_FALSE(window::is_current_clipboard_session(s.h.app(), session));
  EXPECT_TRUE(use->cancel_token->load());
}

}  // namespace
}  // namespace quillet
