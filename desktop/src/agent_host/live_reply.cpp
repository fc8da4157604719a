// The reply channel: one mutex over its state; the waiting coroutine is parked while it waits.
#include "agent_host/live_reply.hpp"

#include <mutex>

#include "agent_host/clock_timer.hpp"

namespace quillet::agent_host {
namespace detail {

struct ReplyChannel {
  enum class State { open, answered, closed };

  std::mutex mutex;
  State state = State::open;
  std::optional<agent::Outcome> outcome;
  // Set while the receiver waits; cleared (under the mutex) before its Park goes away.
  Park* park = nullptr;

  // With the mutex held.
  void wake() {
    if (park != nullptr) park->wake();
  }
};

}  // namespace detail

ReplySender::ReplySender(std::shared_ptr<detail::ReplyChannel> channel) : channel_(std::move(channel)) {}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ReplySender::~ReplySender() { close(); }

bool ReplySender::send(agent::Outcome outcome) {
  if (!channel_) return false;
  std::lock_guard lock(channel_->mutex);
  if (channel_->state != detail::ReplyChannel::State::open) return false;
  channel_->state = detail::ReplyChannel::State::answered;
  channel_->outcome = std::move(outcome);
  channel_->wake();
  return true;
}

void ReplySender::close() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->state == detail::ReplyChannel::State::open) {
      channel_->state = detail::ReplyChannel::State::closed;
      channel_->wake();
    }
  }
  channel_.reset();
}

ReplyReceiver::ReplyReceiver(std::shared_ptr<detail::ReplyChannel> channel) : channel_(std::move(channel)) {}

ReplyReceiver::~ReplyReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  if (channel_->state == detail::ReplyChannel::State::open) channel_->state = detail::ReplyChannel::State::closed;
}

asio::awaitable<std::optional<agent::Outcome>> ReplyReceiver::wait_for(base::Clock& clock,
                                                                         base::Clock::Duration limit) {
  using State = detail::ReplyChannel::State;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Park park(executor);
  // Unhooks the park on every way out of this frame, also when the frame is destroyed mid-wait.
  struct Hook {
    detail::ReplyChannel& channel;
    ~Hook() {
      std::lock_guard lock(channel.mutex);
      channel.park = nullptr;
    }
  };
  bool waiting = false;
  {
    std::lock_guard lock(channel_->mutex);
    waiting = channel_->state == State::open;
    if (waiting) channel_->park = &park;
  }
  {
    const Hook hook{*channel_};
    if (waiting) {
      Deadline deadline(executor, clock, limit, [&park] { park.wake(); });
      co_await park.wait();
    }
  }
  std::lock_guard lock(channel_->mutex);
  if (channel_->state == State::open) channel_->state = State::closed;  // gave up: late sends fail
  if (channel_->state == State::answered && channel_->outcome) {
    std::optional<agent::Outcome> answer = std::move(channel_->outcome);
    channel_->outcome.reset();
    co_return answer;
  }
  co_return std::nullopt;
}

std::pair<ReplySender, ReplyReceiver> make_live_reply() {
  auto channel = std::make_shared<detail::ReplyChannel>();
  return {ReplySender(channel), ReplyReceiver(channel)};
}

}  // namespace quillet::agent_host
