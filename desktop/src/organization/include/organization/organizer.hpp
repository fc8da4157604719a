// The organizer: the settings window's organization requests handed to the main window and
// its answers handed back, one request at a time, and the main page's focus request. The
// managed state keeps the one pending request; its request mutex is also held by the settings
// opener while it opens or navigates the settings window.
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
#include "framework/app.hpp"
#include "records/organization.hpp"

namespace quillet::organizer {

inline constexpr std::string_view kDailyChangeRefusedText = "设置不能修改日常便笺";
inline constexpr std::string_view kRequestPendingText = "正在整理，请稍后重试";
inline constexpr std::string_view kMainUnavailableText = "主便笺暂不可用";
inline constexpr std::string_view kNoAnswerText = "主便笺未返回结果";
inline constexpr std::string_view kTimedOutText = "操作仍可能完成，请刷新列表确认结果";
inline constexpr std::string_view kRequestEvent = "organization-request";
inline constexpr std::string_view kChangedEvent = "organization-changed";
inline constexpr base::Clock::Duration kRequestTimeout = std::chrono::seconds(30);

// Work of the island the organizer asks for; both run on the UI thread. Unset: success.
struct Seams {
  // Resumes the main web view before an event goes to it.
  std::function<tl::expected<void, std::string>()> wake_webview;
  // Brings the island forward (forced: toggle it open).
  std::function<tl::expected<void, std::string>(bool forced)> reveal_island;
};

class Reply;

// Managed state: registered at start-up with no pending request.
class Organizer {
 public:
  explicit Organizer(base::Clock& clock = base::system_clock());
  ~Organizer();
  Organizer(const Organizer&) = delete;
  Organizer& operator=(const Organizer&) = delete;

  // Held by one organization request at a time while it looks at the pending request, and by
  // the settings opener while it opens or navigates the settings window.
  base::FifoLock request_mutex;

  Seams& seams() { return seams_; }
  const Seams& seams() const { return seams_; }
  base::Clock& clock() const { return clock_; }

 private:
  friend asio::awaitable<tl::expected<Outcome, std::string>> request_organization(framework::AppHandle, Change);
  friend void resolve_organization_request(const framework::AppHandle&, std::uint64_t, Outcome);

  struct Pending {
    std::uint64_t id = 0;
    std::shared_ptr<Reply> reply;
  };

  base::Clock& clock_;
  Seams seams_;
  std::atomic<std::uint64_t> request_counter_{0};
  std::mutex pending_mutex_;  // held only for a look at, or a change of, the pending request
  std::optional<Pending> pending_request_;
};

// The settings window's request: the change goes to the main page as "organization-request"
// and its answer comes back, or a text when no answer came within 30 seconds.
asio::awaitable<tl::expected<Outcome, std::string>> request_organization(framework::AppHandle app, Change change);

// The main page's answer to request `id`; dropped when that request is no longer waiting.
void resolve_organization_request(const framework::AppHandle& app, std::uint64_t id, Outcome outcome);

// Brings the island forward for a page the main window opened; a UI thread that cannot take
// the task answers its text.
asio::awaitable<tl::expected<void, std::string>> focus_island(framework::AppHandle app);

}  // namespace quillet::organizer
