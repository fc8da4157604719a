// The search request relay: ids, the waiting requests and their answers.
#include "search_window/relay.hpp"

#include "base/try.hpp"
#include "json/codec.hpp"

namespace quillet::search_window {
namespace {

// Erasing an id that is no longer in the map does nothing, so `search_request` can call this on
// every outcome, including after `search_resolve` has already taken the entry out.
tl::expected<void, std::string> remove_pending(SearchWindow& state, std::uint64_t id) {
  auto guard = state.pending().lock_or(kServiceUnavailableText);
  if (!guard) return tl::unexpected(guard.error());
  (*guard)->erase(id);
  return {};
}

}  // namespace

// The first outcome wins: once the slot is answered or closed, later calls change nothing and
// return false. No error means success. The wake happens under the mutex, which `Hook` also takes,
// so the park cannot vanish in the middle of it.
bool ReplySlot::send(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (state_ != State::open) return false;
  state_ = State::answered;
  error_ = std::move(error);
  if (park_ != nullptr) park_->wake();
  return true;
}

void ReplySlot::close() {
  std::lock_guard lock(mutex_);
  if (state_ != State::open) return;
  state_ = State::closed;
  if (park_ != nullptr) park_->wake();
}

// The state check and the hooking of the park share one lock, so no answer can slip in between. A
// slot settled earlier skips the wait and reports at once.
asio::awaitable<tl::expected<void, std::string>> ReplySlot::wait(base::Clock& clock, base::Clock::Duration limit) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  base::Park park(executor);
  // Unhooks the park on every way out, also when the frame is destroyed mid-wait.
  struct Hook {
    ReplySlot& slot;
    ~Hook() {
      std::lock_guard lock(slot.mutex_);
      slot.park_ = nullptr;
    }
  };
  bool waiting = false;
  {
    std::lock_guard lock(mutex_);
    waiting = state_ == State::open;
    if (waiting) park_ = &park;
  }
  {
    const Hook hook{*this};
    if (waiting) {
      base::Deadline deadline(executor, clock, limit, [&park] { park.wake(); });
      co_await park.wait();
    }
  }
  std::lock_guard lock(mutex_);
  // The park wakes alike for an answer, a close and the deadline, so the state decides which it
  // was. Still open means the time ran out.
  switch (state_) {
    case State::answered:
      if (error_) co_return tl::unexpected(*error_);
      co_return tl::expected<void, std::string>{};
    case State::closed:
      co_return base::fail(kNoAnswerText);
    case State::open:
      break;
  }
  state_ = State::closed;  // a later answer is dropped
  co_return base::fail(kTimeoutText);
}

asio::awaitable<tl::expected<void, std::string>> search_request(framework::AppHandle app, std::string caller,
                                                                Action action) {
  const auto state = app.try_state<SearchWindow>();
  if (!state || caller != kWindowLabel || !state->visible()) co_return base::fail(kClosedText);
  const std::uint64_t id = state->next_request();
  auto slot = std::make_shared<ReplySlot>();
  {
    // Registered before the event goes out, so that even an immediate answer finds its id.
    auto guard = state->pending().lock_or(kServiceUnavailableText);
    if (!guard) co_return tl::unexpected(guard.error());
    auto [entry, added] = (*guard)->try_emplace(id, slot);
    // Should the id already be taken, the older waiter is closed and ends with `kNoAnswerText`,
    // and the new slot takes its place.
    if (!added) {
      entry->second->close();
      entry->second = slot;
    }
  }
  std::string payload;
  write_search_request(payload, SearchRequest{id, state->session(), std::move(action)});
  tl::expected<void, std::string> result;
  if (!app.emit_to(framework::EventTarget::any_label("main"), "search-request", payload)) {
    result = base::fail(kMainMissingText);
  } else {
    auto waiting = slot->wait(state->clock(), kRequestLimit);
    result = co_await std::move(waiting);
  }
  if (auto removed = remove_pending(*state, id); !removed) co_return removed;
  co_return result;
}

tl::expected<void, std::string> search_resolve(const framework::AppHandle& app, std::uint64_t id, Outcome outcome) {
  const auto state = app.try_state<SearchWindow>();
  if (!state) return base::fail(kServiceUnavailableText);
  Reply reply;
  {
    auto guard = state->pending().lock_or(kServiceUnavailableText);
    if (!guard) return tl::unexpected(guard.error());
    const auto found = (*guard)->find(id);
    if (found == (*guard)->end()) return {};
    // The map lets go of the slot under its lock, but the answer is sent after the lock is
    // released. An unknown id counts as success.
    reply = std::move(found->second);
    (*guard)->erase(found);
  }
  // A request that has already given up drops the answer.
  (void)reply->send(std::move(outcome.error));
  return {};
}

}  // namespace quillet::search_window
