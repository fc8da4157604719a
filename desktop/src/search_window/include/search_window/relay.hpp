// The relay between the search page and the main page: a request of the search window goes to
// the main window as "search-request" and waits, at most 30 seconds, for the main page's
// `search_resolve` under the request's id.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "base/asio.hpp"
#include "base/clock_timer.hpp"
#include "framework/app.hpp"
#include "records/search_window.hpp"
#include "search_window/search_window.hpp"

namespace quillet::search_window {

// One answer from the UI thread to one waiting request.
class ReplySlot {
 public:
  // False when it was answered or given up already.
  bool send(std::optional<std::string> error);
  // Given up without an answer: the waiter sees "便笺响应中断".
  void close();
  // The answer's error (none: success), or the failure text: broken off, or timed out after
  // `limit`.
  asio::awaitable<tl::expected<void, std::string>> wait(base::Clock& clock, base::Clock::Duration limit);

 private:
  enum class State { open, answered, closed };
  std::mutex mutex_;
  State state_ = State::open;
  std::optional<std::string> error_;
  base::Park* park_ = nullptr;  // set while the request waits
};

// Asynchronous; `caller` is the calling window's label.
asio::awaitable<tl::expected<void, std::string>> search_request(framework::AppHandle app, std::string caller,
                                                                Action action);

// UI thread; the caller is "main" (the router checked it). Null also for an unknown id.
tl::expected<void, std::string> search_resolve(const framework::AppHandle& app, std::uint64_t id, Outcome outcome);

}  // namespace quillet::search_window
