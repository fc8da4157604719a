// The Win32 desktop under Wine: other programs' windows and the foreground, window events and
// low-level mouse presses on the installing thread, and a focused text field's caret as the
// caret worker looks it up.
#include "win32_test_support.hpp"

namespace platform {
namespace {

using namespace win32_test;

// Another program's window in front: Wine's own notepad, ended with the test.
class OtherProgram {
 public:
  OtherProgram() {
    SpawnOptions options;
    options.null_stdio = true;
    auto child = spawn_process(L"C:\\windows\\system32\\notepad.exe", {}, options);
    if (!child) return;
    child_ = *child;
    const auto deadline = std::chrono::steady_clock::now() + kSystemWait;
    while (window_ == nullptr && std::chrono::steady_clock::now() < deadline) {
      window_ = FindWindowW(L"Notepad", nullptr);
      std::this_thread::sleep_for(20ms);
    }
  }
  ~OtherProgram() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (child_ != 0 && !wait_process_end(child_, 5s)) end_process_group(child_);
  }
  DesktopWindowId window() const { return reinterpret_cast<std::uintptr_t>(window_); }

 private:
  ProcessId child_ = 0;
  HWND window_ = nullptr;
};

DesktopWindowId id_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

template <typename F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + kSystemWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(Win32Desktop, WindowFactsAndTheForegroundAreTheSystemsAndAGoneWindowHasNone) {
  struct Made {
    HWND top, owned, child;
  };
  auto made = ui.call([] {
    HWND top = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, L"Quillet facts test");
    SetWindowPos(top, nullptr, 120, 110, 320, 240, SWP_NOZORDER);
    HWND owned = make_window(WS_POPUP | WS_VISIBLE, top, L"");
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, top, nullptr, nullptr, nullptr);
    return Made{top, owned, child};
  });
  ASSERT_TRUE(made && made->top && made->owned && made->child);
  const auto top = desktop.window(id_of(made->top));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->process, GetCurrentProcessId());
  EXPECT_EQ(top->class_name, "Quillet.Test");
  EXPECT_EQ(top->rect, (PixelRect{120, 110, 320, 240}));
  EXPECT_TRUE(top->visible);
  EXPECT_EQ(top->style & WS_CAPTION, static_cast<std::uint32_t>(WS_CAPTION));
  EXPECT_EQ(top->root, 0u) << "a top-level window is its own root";
  EXPECT_EQ(desktop.window(id_of(made->owned))->root_owner, id_of(made->top));
  EXPECT_EQ(desktop.window(id_of(made->child))->root, id_of(made->top));

  // The X side sees the window where the system says it is; a point over it finds it or its child.
  const Ran seen = run_x("xdotool", {"search", "--sync", "--name", "Quillet facts test", "getwindowgeometry"});
  EXPECT_EQ(seen.status, 0) << seen.output;
  const auto over = desktop.window(desktop.window_from_point({top->rect.x + 150, top->rect.y + 150}));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->root == 0 ? over->id : over->root, id_of(made->top));
  EXPECT_EQ(desktop.window_from_point({1010, 760}), 0u) << "the bare desktop";

  OtherProgram other;
  ASSERT_NE(other.window(), 0u) << "notepad did not start";
  const auto notepad = desktop.window(other.window());
  ASSERT_TRUE(notepad);
  EXPECT_NE(notepad->process, desktop.own_process());
  EXPECT_EQ(notepad->class_name, "Notepad");

  // The foreground moves as the calls ask, and a minimized window comes back.
  (void)ui.call([&] { desktop.set_foreground(other.window()); });
  EXPECT_TRUE(eventually([&] { return desktop.foreground() == other.window(); }));
  (void)ui.call([&] { desktop.set_foreground(id_of(made->top)); });
  EXPECT_TRUE(eventually([&] { return desktop.foreground() == id_of(made->top); }));
  (void)ui.call([&] { ShowWindow(made->top, SW_MINIMIZE); });
  EXPECT_TRUE(desktop.window(id_of(made->top))->iconic);
  (void)ui.call([&] { desktop.restore_window(id_of(made->top)); });
  EXPECT_FALSE(desktop.window(id_of(made->top))->iconic);

  // Destroyed between two calls.
  (void)ui.call([&] { DestroyWindow(made->top); });
  EXPECT_EQ(desktop.window(id_of(made->top)), std::nullopt);
  EXPECT_EQ(desktop.window(id_of(made->child)), std::nullopt);
  EXPECT_EQ(desktop.window(0), std::nullopt);
}

TEST_F(Win32Desktop, WindowEventsAndMousePressesReachTheInstallingThreadUntilReleased) {
  auto own = ui.call([this] {
    return desktop.hook_window_events(WindowEvent::create, WindowEvent::hide, true,
                                      [this](WindowEvent event, DesktopWindowId, std::int32_t object, std::int32_t child) {
                                        if (object != kWholeWindowObject || child != kWholeWindowObject) return;
                                        if (event == WindowEvent::show) heard.add(is_ui_thread() ? "own show" : "elsewhere");
                                      });
  });
  ASSERT_TRUE(own && *own);
  OtherProgram other;
  ASSERT_NE(other.window(), 0u);
  auto foreground = ui.call([&] {
    return desktop.hook_window_events(WindowEvent::foreground, WindowEvent::foreground, false,
                                      [&](WindowEvent, DesktopWindowId window, std::int32_t, std::int32_t) {
                                        if (window == other.window()) heard.add("notepad in front");
                                      });
  });
  ASSERT_TRUE(foreground && *foreground);
  auto window = ui.call([] {
    HWND made = make_window(WS_OVERLAPPEDWINDOW, nullptr, L"Quillet hook test");
    SetWindowPos(made, nullptr, 100, 100, 300, 200, SWP_NOZORDER);
    ShowWindow(made, SW_SHOW);
    return made;
  });
  ASSERT_TRUE(window && *window);
  // Wine 8 raises neither event itself (the program then sees the foreground through its
  // once-a-second check): they are raised as a program's accessibility code raises them, and the
  // hooks must pass them on.
  if (!heard.wait_for("own show", 1s)) {
    (void)ui.call([&] { NotifyWinEvent(EVENT_OBJECT_SHOW, *window, OBJID_WINDOW, CHILDID_SELF); });
  }
  (void)ui.call([&] { desktop.set_foreground(other.window()); });
  if (!heard.wait_for("notepad in front", 1s)) {
    (void)ui.call([&] {
      NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, reinterpret_cast<HWND>(other.window()), OBJID_WINDOW, CHILDID_SELF);
    });
  }
  EXPECT_TRUE(heard.wait_for("own show"));
  EXPECT_TRUE(heard.wait_for("notepad in front"));

  // A press from the X side reaches the low-level hook with its point.
  EXPECT_FALSE(desktop.hook_mouse([](MouseMessage, PixelPoint) {})) << "a thread without a loop may not hook";
  auto mouse = ui.call([this] {
    return desktop.hook_mouse([this](MouseMessage message, PixelPoint point) {
      if (message == MouseMessage::left_down) {
        heard.add("press at " + std::to_string(point.x) + "," + std::to_string(point.y) + (is_ui_thread() ? "" : " elsewhere"));
      }
    });
  });
  ASSERT_TRUE(mouse && *mouse) << (mouse ? mouse->error() : mouse.error());
  (void)ui.call([&] { desktop.set_foreground(id_of(*window)); });
  const Ran clicked = run_x("xdotool", {"mousemove", "--sync", "250", "200", "click", "1"});
  EXPECT_EQ(clicked.status, 0) << clicked.output;
  EXPECT_TRUE(heard.wait_for("press at 250,200")) << testing::PrintToString(heard.items());

  // Released from another thread: nothing more is heard.
  EXPECT_TRUE(desktop.release(**mouse));
  EXPECT_TRUE(desktop.release(**own));
  EXPECT_TRUE(desktop.release(**foreground));
  EXPECT_FALSE(desktop.release(**foreground));
  heard.clear();
  (void)run_x("xdotool", {"mousemove", "--sync", "260", "210", "click", "1"});
  (void)ui.call([&] { NotifyWinEvent(EVENT_OBJECT_SHOW, *window, OBJID_WINDOW, CHILDID_SELF); });
  (void)ui.call([] {});  // what was queued has been dispatched
  EXPECT_FALSE(heard.wait_for("press at 260,210", 1s));
  EXPECT_EQ(heard.count("own show"), 0u);
  (void)ui.call([&] { DestroyWindow(*window); });
}

// A text field of ours with the focus and its caret, looked up from another thread as the caret
// worker looks it up: the GUI thread's caret first, then the accessibility interfaces.
TEST_F(Win32Desktop, TheCaretOfAFocusedTextFieldIsFoundThroughTheThreadAndTheAccessibleObjects) {
  struct Field {
    HWND top, edit;
    DWORD thread;
  };
  auto field = ui.call([] {
    HWND top = make_window(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, L"Quillet caret test");
    SetWindowPos(top, nullptr, 200, 150, 400, 200, SWP_NOZORDER);
    HWND edit = CreateWindowExW(0, L"EDIT", L"some words", WS_CHILD | WS_VISIBLE | WS_BORDER, 20, 20, 300, 30, top,
                                nullptr, nullptr, nullptr);
    SetForegroundWindow(top);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 4, 4);
    return Field{top, edit, GetCurrentThreadId()};
  });
  ASSERT_TRUE(field && field->edit);
  RECT edit_rect{};
  GetWindowRect(field->edit, &edit_rect);

  const auto info = windows::win32_input().thread_info(field->thread);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->focus, id_of(field->edit));
  EXPECT_EQ(info->caret_window, id_of(field->edit));
  EXPECT_GT(info->caret.height, 0) << "the edit control's caret, in its client area";

  auto& accessibility = windows::win32_accessibility();
  auto looked_up = std::async(std::launch::async, [&] {
    std::ostringstream seen;
    const auto caret = accessibility.caret_object(id_of(field->edit));
    if (caret) {
      seen << "caret object state " << caret->state << " at " << caret->left << "," << caret->top << " "
           << caret->width << "x" << caret->height << (caret->location_fails ? " (no location)" : "");
    } else {
      seen << "no caret object";
    }
    seen << "; automation " << (accessibility.automation_available() ? "available" : "unavailable");
    if (const auto focused = accessibility.focused_element()) {
      seen << "; focused element window " << focused->native_window << " focus " << focused->keyboard_focus;
    }
    EXPECT_EQ(accessibility.caret_object(0), std::nullopt) << "no window, no object";
    return std::pair(caret, seen.str());
  });
  const auto [caret, seen] = looked_up.get();
  std::cout << seen << "\n";
  // Wine 8 registers no CUIAutomation8 and makes no caret object (the lookups then answer
  // nothing and the locator falls back to the pointer); where the system makes one, it is the
  // system caret: where the thread says it is.
  if (caret) {
    EXPECT_EQ(caret->state & (kStateInvisible | kStateOffscreen), 0u);
    EXPECT_FALSE(caret->location_fails);
    EXPECT_GE(caret->left, edit_rect.left);
    EXPECT_LE(caret->left + caret->width, edit_rect.right);
    EXPECT_GE(caret->top, edit_rect.top);
    EXPECT_LE(caret->top + caret->height, edit_rect.bottom);
    EXPECT_EQ(caret->height, info->caret.height);
  }
  (void)ui.call([&] { DestroyWindow(field->top); });
}

}  // namespace
}  // namespace platform
