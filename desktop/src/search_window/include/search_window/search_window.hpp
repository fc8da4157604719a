// The search window's managed state and its sessions: opening beside the island's search entry,
// the page's ready call, the resize between the one- and two-pane layouts, hiding, the outside
// reports and the focus hand-over of a closing preview. Every opening takes a new session;
// events carry it and the pages pass it back, so late calls of an earlier opening change
// nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "base/clock.hpp"
#include "base/poisonable.hpp"
#include "base/semaphore.hpp"
#include "framework/app.hpp"
#include "json/record.hpp"
#include "json/shared_enums.hpp"
#include "records/search_window.hpp"

namespace quillet::search_window {

inline constexpr std::string_view kUnavailableText = "搜索窗口不可用";
inline constexpr std::string_view kMainMissingText = "主便笺暂不可用";
inline constexpr std::string_view kResizeLostText = "外观更新已中断";
inline constexpr std::string_view kClosedText = "搜索窗口已关闭";
inline constexpr std::string_view kServiceUnavailableText = "搜索服务不可用";
inline constexpr std::string_view kNoAnswerText = "便笺响应中断";
inline constexpr std::string_view kTimeoutText = "便笺响应超时，请重试";

inline constexpr std::string_view kWindowLabel = "search";
inline constexpr base::Clock::Duration kRequestLimit{30'000};

// The one-shot reply of a waiting request: the main page's error, or none when it succeeded.
class ReplySlot;
using Reply = std::shared_ptr<ReplySlot>;

// What the window needs of the rest of the program: creating its window (the shell's opener)
// and re-applying its backdrop (the island's material host). Set by the shell at start-up.
struct Seams {
  std::function<tl::expected<framework::Window, std::string>(const framework::AppHandle&)> open_window;
  std::function<tl::expected<json::MaterialKind, std::string>(const framework::Window&)> apply_backdrop;
};

// Managed state: registered at start-up hidden, with both counters at 0.
class SearchWindow {
 public:
  explicit SearchWindow(base::Clock& clock = base::system_clock());

  bool visible() const { return visible_.load(); }
  std::uint64_t session() const { return session_.load(); }
  void set_visible(bool visible) { visible_.store(visible); }
  // Advances the session; answers the new one.
  std::uint64_t next_session() { return session_.fetch_add(1) + 1; }
  // The next request id: 1, 2, 3 … for the life of the process.
  std::uint64_t next_request() { return requests_.fetch_add(1) + 1; }

  base::Poisonable<std::optional<std::string>>& archive() { return archive_; }
  base::Poisonable<std::map<std::uint64_t, Reply>>& pending() { return pending_; }
  base::FifoLock& open_lock() { return open_lock_; }
  base::Clock& clock() const { return *clock_; }
  Seams& seams() { return seams_; }

 private:
  base::Clock* clock_;
  std::atomic<bool> visible_{false};
  std::atomic<std::uint64_t> session_{0};
  std::atomic<std::uint64_t> requests_{0};
  base::Poisonable<std::optional<std::string>> archive_;
  base::Poisonable<std::map<std::uint64_t, Reply>> pending_;
  base::FifoLock open_lock_;
  Seams seams_;
};

std::uint64_t current_search_session(const SearchWindow& state);
bool is_search_window_open(const SearchWindow& state);

// The payload of "search-show" and the answer of `search_ready`.
struct ShowRecord {
  std::uint64_t session = 0;
  std::optional<std::string> archive;
};

inline auto json_form(json::Tag<ShowRecord>) {
  return json::record<ShowRecord>("ShowRecord", json::member("session", &ShowRecord::session),
                                  json::member("archive", &ShowRecord::archive));
}

// The payload of "search-outside".
struct SearchOutside {
  bool focus = false;
  std::uint64_t session = 0;
};

inline auto json_form(json::Tag<SearchOutside>) {
  return json::record<SearchOutside>("SearchOutside", json::member("focus", &SearchOutside::focus),
                                     json::member("session", &SearchOutside::session));
}

// Asynchronous; the caller is "main" (the router checked it). Creates the window on first use,
// places it beside the entry when it was hidden, stores the archive and starts a session.
asio::awaitable<tl::expected<void, std::string>> search_open(framework::AppHandle app, std::optional<Anchor> anchor,
                                                             std::optional<std::string> archive);

// UI thread, caller "search": shows and focuses it while it is meant to be shown.
tl::expected<std::optional<ShowRecord>, std::string> search_ready(const framework::AppHandle& app,
                                                                 const framework::Window& caller);

// Asynchronous: re-places the window for the layout on the UI thread and answers its material.
asio::awaitable<tl::expected<json::MaterialKind, std::string>> search_resize(framework::AppHandle app,
                                                                             framework::Window caller, bool details,
                                                                             std::uint64_t expected);

// The UI-thread half of `search_resize`.
tl::expected<json::MaterialKind, std::string> resize_search_window_on_ui(const framework::AppHandle& app,
                                                                         const framework::Window& caller,
                                                                         bool details, std::uint64_t expected);

// UI thread: hides the window unless `expected` names an earlier session.
tl::expected<void, std::string> search_close(const framework::AppHandle& app, bool reset, bool focus,
                                             std::optional<std::uint64_t> expected);

// UI thread: hides the window, advances the session when asked to reset or when it was shown,
// and gives the focus back to the expanded island when asked.
tl::expected<void, std::string> hide_search_window(const framework::AppHandle& app, bool reset, bool focus);

// Emits "search-outside" {focus, session} to the search window.
tl::expected<void, std::string> emit_search_outside(const framework::AppHandle& app, bool focus, std::uint64_t session);

// UI thread: an outside click of the island's lifecycle (its token non-zero and current).
void note_search_outside_click(const framework::AppHandle& app, std::uint64_t token);

// UI thread, when the preview closes: the focus goes to the shown search window, else to the
// settings window the open image came from. False when neither took it.
bool focus_search_or_settings_window(const framework::AppHandle& app);

}  // namespace quillet::search_window
