// The one-shot reply channel of a live request: the executor keeps the receiving end and waits
// on it with a time limit; the sending end sits in the agent's pending requests until the page's
// answer (or a failed delivery) is sent on it. A sending end dropped unsent closes the channel.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "agent/records/messages.hpp"
#include "base/asio.hpp"
#include "base/clock.hpp"

namespace quillet::agent_host {

namespace detail {
struct ReplyChannel;
}  // namespace detail

class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<detail::ReplyChannel> channel);
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender();

  // False when the channel already carries an answer or the receiver stopped waiting.
  bool send(agent::Outcome outcome);
  // Names the channel, to tell whose end an entry is.
  const void* channel_id() const { return channel_.get(); }

 private:
  void close();
  std::shared_ptr<detail::ReplyChannel> channel_;
};

class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyChannel> channel);
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver();

  // The answer, or nothing when `limit` passed first or the channel was closed unanswered.
  // Waits at most once; the channel counts as given up afterwards.
  asio::awaitable<std::optional<agent::Outcome>> wait_for(base::Clock& clock, base::Clock::Duration limit);

  const void* channel_id() const { return channel_.get(); }

 private:
  std::shared_ptr<detail::ReplyChannel> channel_;
};

std::pair<ReplySender, ReplyReceiver> make_live_reply();

}  // namespace quillet::agent_host
