// The clipboard window's session record and its gates, the commands of its page that only touch
// the record and the window (ready, show), the hide with its fade and its final hide 110 ms
// later, focus loss, and the UI-thread tasks that keep the backdrop and the outside-click watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "base/clock.hpp"
#include "base/semaphore.hpp"
#include "clipboard/caret.hpp"
#include "clipboard/history.hpp"
#include "framework/app.hpp"
#include "platform/desktop.hpp"
#include "platform/input.hpp"
#include "platform/pointer.hpp"

namespace quillet::clipboard_history::window {

inline constexpr std::string_view kClosedSessionText = "剪贴板会话已关闭";
inline constexpr std::string_view kTargetFocusChangedText = "原目标焦点已改变";
inline constexpr std::string_view kOpenFailedText = "剪贴板历史窗口无法打开，请重试";
inline constexpr std::string_view kNoAnchorText = "无法取得展开位置";
inline constexpr std::string_view kWindowLabel = "clipboard";
// The backdrop fades in 100 ms; the window goes once the fade is over.
inline constexpr base::Clock::Duration kFinalHideDelay = std::chrono::milliseconds(110);

// The payload of "clipboard-show", "clipboard-advance" and "clipboard-hide" (advance 0).
struct ClipboardAdvance {
  std::uint64_t session = 0;
  std::uint32_t advance = 0;
  friend bool operator==(const ClipboardAdvance&, const ClipboardAdvance&) = default;
};

using Flag = std::shared_ptr<std::atomic<bool>>;
inline Flag fresh_flag() { return std::make_shared<std::atomic<bool>>(false); }

// The session record; the values are those at start-up.
struct SessionRecord {
  std::optional<PasteTarget> target;
  std::optional<base::Clock::SteadyTime> last_press;
  std::uint32_t advance = 0;  // saturates
  Flag cancel = fresh_flag();
  Flag focus_handover = fresh_flag();
  std::uint64_t session = 0;  // the latest; only grows
  bool open = false;
  bool shown = false;
  bool ready = false;  // never cleared: the page stays loaded
  bool use_running = false;
  bool use_holding = false;
  bool animate = false;
  bool detail_left = false;
};

// What the window needs of the running program; main fills them in.
struct Seams {
  // Makes the hidden "clipboard" window; its page shows it.
  std::function<tl::expected<framework::Window, std::string>(const framework::AppHandle&)> open_window;
  // Runs a task on the asynchronous runtime. Without it the final hide follows at once.
  std::function<void(asio::awaitable<void>)> spawn;
  // The caret worker's queue; none when the worker is not running.
  std::function<std::shared_ptr<CaretChannel>()> caret_queue;
  platform::Desktop* desktop = &platform::system_desktop();
  platform::Input* input = &platform::system_input();
  platform::Pointer* pointer = &platform::system_pointer();
};

// Managed state: one for the life of the process, with no session at start.
class ClipboardWindow {
 public:
  explicit ClipboardWindow(base::Clock& clock = base::system_clock()) : clock_(clock) {}
  ClipboardWindow(const ClipboardWindow&) = delete;
  ClipboardWindow& operator=(const ClipboardWindow&) = delete;

  // The open session as the commands see it.
  struct Session {
    std::uint64_t id = 0;
    bool shown = false;
    bool detail_left = false;
  };
  // What a use of the session's entries works with.
  struct UseStart {
    PasteTarget target;
    Flag cancel_token;
    Flag focus_token;
  };

  // `f(SessionRecord&)` under the record's mutex; never across a wait.
  template <class F>
  auto with_record(F&& f) {
    std::lock_guard lock(mutex_);
    return f(record_);
  }
  template <class F>
  auto with_record(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const SessionRecord&>(record_));
  }

  std::optional<Session> session() const;
  // Opens `session` as the latest without the shortcut, as the commands' tests need: a new
  // number starts without a target or a use.
  void open(Session session);
  void set_paste_target(std::uint64_t session, PasteTarget target);
  bool using_entries() const;

  // Marks the session's use running with fresh flags; "剪贴板会话已关闭" or "没有可粘贴的目标窗口".
  tl::expected<UseStart, std::string> begin_use(std::uint64_t session);
  void finish_use(std::uint64_t session, bool warned);

  base::Clock& clock() const { return clock_; }
  Seams& seams() { return seams_; }
  const Seams& seams() const { return seams_; }

  // One placement and announcement at a time.
  base::FifoLock show_gate;
  // One entry use at a time in the whole process; the service shutdown waits for it.
  base::Semaphore use_gate{1};
  // At most one detail or picture read at a time, in arrival order.
  base::FifoLock preview_gate;

 private:
  base::Clock& clock_;
  mutable std::mutex mutex_;
  SessionRecord record_;
  Seams seams_;
};

// True while `session` is open and the latest.
bool is_current_clipboard_session(const framework::AppHandle& app, std::uint64_t session);
// The open session's number, for the popup material.
std::optional<std::uint64_t> current_clipboard_session(const framework::AppHandle& app);

// True without a target, while the target still has the foreground with its focus, or while
// the clipboard window itself has the focus.
bool check_paste_target_active(const framework::AppHandle& app, const std::optional<PasteTarget>& target);

// Ends `session` when it is the latest: its work is cancelled, the backdrop fades, the page is
// told with "clipboard-hide" and the window is hidden 110 ms later. An older one changes nothing.
void hide_clipboard_window(const framework::AppHandle& app, std::uint64_t session);
void hide_current_clipboard_window(const framework::AppHandle& app);
// A shown session whose window lost the focus, unless an entry use handed the focus on.
void hide_clipboard_window_if_unfocused(const framework::AppHandle& app);

// The page's commands: its readiness (the open session with its advances, or none), and the
// window shown and focused for the session it prepared.
std::optional<ClipboardAdvance> clipboard_ready(const framework::AppHandle& app);
tl::expected<void, std::string> clipboard_show(const framework::AppHandle& app, std::uint64_t session, bool animate);

// UI-thread tasks.
void watch_clipboard_clicks_on_ui(const framework::AppHandle& app, std::uint64_t session);
void fade_clipboard_backdrop_on_ui(const framework::AppHandle& app, std::uint64_t session, bool animate);
void finish_clipboard_hide_on_ui(const framework::AppHandle& app, std::uint64_t session);

// The `{"session":S,"advance":A}` form.
std::string write_clipboard_advance(const ClipboardAdvance& advance);

}  // namespace quillet::clipboard_history::window
