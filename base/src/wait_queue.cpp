// Parking, waking and cancelling waiters of the asynchronous locks.
#include "base/wait_queue.hpp"

#include <optional>

namespace base::detail {

// Lives in the frame of the waiting coroutine.
class Waiter {
 public:
  enum class State { idle, queued, granted, cancelled, taken };

  Waiter(WaitOwner& owner, bool exclusive, const asio::any_io_executor& executor)
      : owner_(owner),
        exclusive_(exclusive),
        timer_(executor, asio::steady_timer::time_point::max()) {}
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Reached early when the coroutine's frame is destroyed while it waits (its io_context
  // went away, or it was granted but never resumed).
  ~Waiter() {
    std::lock_guard lock(owner_.mutex_);
    if (state_ == State::queued) {
      owner_.queue_.remove(*this);
      owner_.grant_waiting();  // those behind a withdrawn writer may go now
    } else if (state_ == State::granted) {
      owner_.give_back(exclusive_);
    }
  }

  // With the owner's mutex held.
  void wake(State state) {
    state_ = state;
    timer_.cancel();
  }

  // Suspends until woken. The check and the wait start under the owner's mutex, so a wake
  // can neither slip in between nor touch the timer while the wait is being set up.
  asio::awaitable<void> park() {
    boost::system::error_code ignored;  // the wake arrives as operation_aborted
    auto token = asio::redirect_error(asio::use_awaitable, ignored);
    auto initiation = [this](auto handler) {
      std::lock_guard lock(owner_.mutex_);
      if (state_ == State::queued) {
        timer_.async_wait(std::move(handler));
        return;
      }
      auto executor = asio::get_associated_executor(handler, timer_.get_executor());
      asio::post(executor, [handler = std::move(handler)]() mutable {
        std::move(handler)(boost::system::error_code{});
      });
    };
    co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiation,
                                                                                    token);
  }

  WaitOwner& owner_;
  const bool exclusive_;
  State state_ = State::idle;
  Waiter* previous_ = nullptr;
  Waiter* next_ = nullptr;
  asio::steady_timer timer_;
};

void WaitQueue::push_back(Waiter& waiter) {
  waiter.previous_ = tail_;
  waiter.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &waiter;
  } else {
    head_ = &waiter;
  }
  tail_ = &waiter;
  ++size_;
}

void WaitQueue::remove(Waiter& waiter) {
  if (waiter.previous_ != nullptr) {
    waiter.previous_->next_ = waiter.next_;
  } else {
    head_ = waiter.next_;
  }
  if (waiter.next_ != nullptr) {
    waiter.next_->previous_ = waiter.previous_;
  } else {
    tail_ = waiter.previous_;
  }
  waiter.previous_ = waiter.next_ = nullptr;
  --size_;
}

bool WaitOwner::front_is_exclusive() const { return queue_.front().exclusive_; }

void WaitOwner::grant_front() {
  Waiter& waiter = queue_.front();
  queue_.remove(waiter);
  waiter.wake(Waiter::State::granted);
}

bool WaitOwner::try_take_now(bool exclusive) {
  std::lock_guard lock(mutex_);
  return try_take(exclusive);
}

void WaitOwner::release(bool exclusive) {
  std::lock_guard lock(mutex_);
  give_back(exclusive);
}

asio::awaitable<bool> WaitOwner::take(bool exclusive, std::stop_token stop) {
  if (stop.stop_requested()) co_return false;
  if (try_take_now(exclusive)) co_return true;  // the common case needs no timer
  // g++ 12 mishandles temporaries that share a full-expression with a co_await, so every
  // co_await here stands alone in its statement.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  Waiter waiter(*this, exclusive, executor);
  bool taken_now = false;
  {
    std::lock_guard lock(mutex_);
    if (try_take(exclusive)) {
      taken_now = true;
    } else {
      queue_.push_back(waiter);
      waiter.state_ = Waiter::State::queued;
    }
  }
  if (taken_now) co_return true;

  {
    auto withdraw = [this, &waiter] {
      std::lock_guard lock(mutex_);
      if (waiter.state_ != Waiter::State::queued) return;  // granted already: too late
      queue_.remove(waiter);
      waiter.wake(Waiter::State::cancelled);
      grant_waiting();
    };
    // Registered outside the mutex: it runs at once when stop was requested meanwhile, and
    // its destruction waits for a callback running on another thread.
    std::optional<std::stop_callback<decltype(withdraw)>> on_stop;
    if (stop.stop_possible()) on_stop.emplace(stop, withdraw);
    for (;;) {
      co_await waiter.park();
      std::lock_guard lock(mutex_);
      if (waiter.state_ != Waiter::State::queued) break;
    }
  }

  bool granted = false;
  {
    std::lock_guard lock(mutex_);
    if (waiter.state_ == Waiter::State::granted) {
      waiter.state_ = Waiter::State::taken;
      granted = true;
    }
  }
  co_return granted;
}

}  // namespace base::detail
