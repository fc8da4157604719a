// The hand-over of organization requests from the settings window to the main window, and the
// main page's focus request.
#include "organization/organizer.hpp"

#include <mutex>
#include <utility>
#include <variant>

#include "agent_host/clock_timer.hpp"
#include "base/try.hpp"
#include "platform/ui_thread_await.hpp"

namespace quillet::organizer {

namespace {

inline constexpr std::string_view kOrganizerUnavailableText = "整理服务不可用";

}  // namespace

// The one-shot answer of one request: an outcome, or closed without one. A waiter parks until
// either happens or its deadline wakes it.
class Reply {
 public:
  explicit Reply(const asio::any_io_executor& executor) : park_(executor) {}

  void deliver(Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      outcome_ = std::move(outcome);
      settled_ = true;
    }
    park_.wake();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
    }
    park_.wake();
  }
  void wake() { park_.wake(); }
  asio::awaitable<void> wait() { return park_.wait(); }

  // Settled: the outcome, or nullopt when closed. Unsettled (the deadline woke it): no value.
  std::optional<std::optional<Outcome>> result() const {
    std::lock_guard lock(mutex_);
    if (!settled_) return std::nullopt;
    return outcome_;
  }

 private:
  agent_host::Park park_;
  mutable std::mutex mutex_;
  bool settled_ = false;
  std::optional<Outcome> outcome_;
};

Organizer::Organizer(base::Clock& clock) : clock_(clock) {}

Organizer::~Organizer() {
  // A request still waiting hears that no answer will come.
  if (pending_request_) pending_request_->reply->close();
}

asio::awaitable<tl::expected<Outcome, std::string>> request_organization(framework::AppHandle app, Change change) {
  const auto* move = std::get_if<change::Move>(&change);
  const bool allowed = std::holds_alternative<change::Undo>(change) ||
                       (move != nullptr && (move->from == "deleted" || move->from == "archived"));
  if (!allowed) co_return base::fail(kDailyChangeRefusedText);
  const auto organizer = app.try_state<Organizer>();
  if (!organizer) co_return base::fail(kOrganizerUnavailableText);

  // A refused request uses up its id too.
  const std::uint64_t id = ++organizer->request_counter_;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto reply = std::make_shared<Reply>(executor);
  {
    // Not while the settings window is being opened or navigated.
    auto locking = organizer->request_mutex.acquire();
    auto permit = co_await std::move(locking);
    std::lock_guard lock(organizer->pending_mutex_);
    if (organizer->pending_request_) co_return base::fail(kRequestPendingText);
    organizer->pending_request_ = Organizer::Pending{id, reply};
  }
  const auto clear_pending = [organizer, id] {
    std::lock_guard lock(organizer->pending_mutex_);
    if (organizer->pending_request_ && organizer->pending_request_->id == id) organizer->pending_request_.reset();
  };

  // The wait is counted from the emit; the time is read just before it, on the UI thread.
  std::string payload = write_organization_request(OrganizationRequest{id, std::move(change)});
  auto emitting = platform::async_call(
      app.ui_thread(),
      [app, organizer, payload = std::move(payload)]() -> tl::expected<base::Clock::SteadyTime, std::string> {
        if (const auto& wake = organizer->seams().wake_webview) QUILLET_TRY(wake());
        const auto emitted_at = organizer->clock().steady_now();
        QUILLET_TRY(app.emit_to(framework::EventTarget::any_label("main"), kRequestEvent, payload));
        return emitted_at;
      });
  const auto emitted = co_await std::move(emitting);
  if (!emitted || !*emitted) {
    clear_pending();
    co_return base::fail(kMainUnavailableText);
  }

  {
    agent_host::Deadline deadline(executor, organizer->clock(), **emitted + kRequestTimeout, [reply] { reply->wake(); });
    auto waiting = reply->wait();
    co_await std::move(waiting);
  }
  clear_pending();
  const auto result = reply->result();
  if (!result) co_return base::fail(kTimedOutText);
  if (!*result) co_return base::fail(kNoAnswerText);
  co_return std::move(**result);
}

void resolve_organization_request(const framework::AppHandle& app, std::uint64_t id, Outcome outcome) {
  const auto organizer = app.try_state<Organizer>();
  if (!organizer) return;
  std::shared_ptr<Reply> reply;
  {
    std::lock_guard lock(organizer->pending_mutex_);
    if (organizer->pending_request_ && organizer->pending_request_->id == id) {
      reply = std::move(organizer->pending_request_->reply);
      organizer->pending_request_.reset();
    }
  }
  if (reply) reply->deliver(std::move(outcome));
}

asio::awaitable<tl::expected<void, std::string>> focus_island(framework::AppHandle app) {
  const auto organizer = app.try_state<Organizer>();
  auto reveal = organizer ? organizer->seams().reveal_island : nullptr;
  auto revealing = platform::async_call(app.ui_thread(), [reveal]() -> tl::expected<void, std::string> {
    if (!reveal) return {};
    return reveal(false);
  });
  auto revealed = co_await std::move(revealing);
  if (!revealed) co_return base::fail(std::move(revealed.error()));
  co_return std::move(*revealed);
}

}  // namespace quillet::organizer
